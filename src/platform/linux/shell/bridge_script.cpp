#include "platform/linux/shell/bridge_script.hpp"

namespace varlune::shell {

std::string bridge_script(const std::string& os_json) {
    static constexpr const char* BODY = R"JS(
(() => {
  if (window.varluneHost) return;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(document);
  const listen = EventTarget.prototype.addEventListener.bind(document);
  const Custom = CustomEvent;
  const toJson = JSON.stringify;
  const fromJson = JSON.parse;
  const pending = new Map();
  let nextCall = 1;
  // Answers of the relay in the bridge world: {id, ok, value | error}.
  listen('varlune-bridge-reply', (ev) => {
    let reply;
    try {
      reply = fromJson(ev.detail);
    } catch {
      return;
    }
    const call = pending.get(reply && reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(new Error(String(reply.error)));
  });
  const listeners = new Map();
  let nextId = 1;
  const host = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        let detail;
        try {
          detail = toJson({ id, command: String(command), args: args ?? {} });
        } catch (err) {
          reject(err);
          return;
        }
        pending.set(id, { resolve, reject });
        dispatch(new Custom('varlune-bridge-call', { detail }));
      });
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    os: Object.freeze(OS_FACTS),
  };
  Object.defineProperty(window, 'varluneHost', { value: Object.freeze(host), writable: false, configurable: false });
  // Events from the host: every listener of the name gets {event, payload}.
  Object.defineProperty(window, '__varluneHostEmit', {
    value: (event, payload) => {
      for (const entry of Array.from(listeners.values())) {
        if (entry.event !== event) continue;
        try {
          entry.handler({ event, payload });
        } catch (err) {
          console.error(err);
        }
      }
    },
    writable: false,
    configurable: false,
  });
  // Links that would open a new window (target _blank, or ctrl/shift held)
  // leave through the opener, which admits only the allowed sites.
  window.addEventListener('click', (ev) => {
    if (ev.defaultPrevented || ev.button !== 0 || ev.metaKey || ev.altKey) return;
    const start = ev.target instanceof Element ? ev.target : null;
    const link = start ? start.closest('a[href]') : null;
    if (!link) return;
    const newWindow = link.target === '_blank' || ev.ctrlKey || ev.shiftKey;
    if (!newWindow) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    ev.preventDefault();
    host.invoke('opener.open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
)JS";
    std::string script = BODY;
    const std::string marker = "OS_FACTS";
    script.replace(script.find(marker), marker.size(), os_json);
    return script;
}

std::string bridge_relay_script() {
    return R"JS(
(() => {
  if (window.top !== window) return;
  const channel = window.webkit.messageHandlers.varlune;
  const answer = (id, outcome) => {
    let detail;
    try {
      detail = JSON.stringify({ id, ...outcome });
    } catch (err) {
      detail = JSON.stringify({ id, ok: false, error: String(err) });
    }
    document.dispatchEvent(new CustomEvent('varlune-bridge-reply', { detail }));
  };
  document.addEventListener('varlune-bridge-call', (ev) => {
    let call;
    try {
      call = JSON.parse(ev.detail);
    } catch {
      return;
    }
    if (!call || typeof call.id !== 'number') return;
    let sent;
    try {
      sent = channel.postMessage({ command: call.command, args: call.args });
    } catch (err) {
      answer(call.id, { ok: false, error: String(err && err.message !== undefined ? err.message : err) });
      return;
    }
    sent.then(
      (value) => answer(call.id, { ok: true, value: value === undefined ? null : value }),
      (err) => answer(call.id, { ok: false, error: String(err && err.message !== undefined ? err.message : err) }),
    );
  });
})();
)JS";
}

}  // namespace varlune::shell
