#include "platform/linux/shell/bridge_script.hpp"

namespace varlune::shell {

// `os_json` is pasted in as JavaScript source, not quoted as a string, so it has to be a valid
// object literal.
std::string bridge_script(const std::string& os_json) {
    static constexpr const char* BODY = R"JS(
(() => {
  if (window.varluneHost) return;
  // Looked up per call, as any script's fetch is (so that a benchmark or a
  // diagnostic can watch the calls); the host checks every request anyway.
  const post = (url, init) => window.fetch(url, init);
  const toJson = JSON.stringify;
  const fromJson = JSON.parse;
  const Failure = Error;
  const failure = (err) => new Failure(String(err && err.message !== undefined ? err.message : err));
  const listeners = new Map();
  let nextId = 1;
  const host = {
    // A call is a POST of {command, args} to the app's own origin; the
    // host answers {ok, value} or {ok: false, error}.
    invoke(command, args) {
      let body;
      try {
        body = toJson({ command: String(command), args: args ?? {} });
      } catch (err) {
        return Promise.reject(err);
      }
      return post('app://localhost/.bridge', { method: 'POST', body, cache: 'no-store' })
        .then((response) => response.text())
        .then(
          (text) => {
            const reply = fromJson(text);
            if (reply.ok) return reply.value;
            throw new Failure(String(reply.error));
          },
          (err) => {
            throw failure(err);
          },
        );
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
    // Works on a copy, because BODY is a static constant shared by every call.
    std::string script = BODY;
    const std::string marker = "OS_FACTS";
    // The marker occurs once in BODY, as the argument of Object.freeze. For example, os_json
    // {"platform":"linux"} gives the line os: Object.freeze({"platform":"linux"}),.
    script.replace(script.find(marker), marker.size(), os_json);
    return script;
}

}  // namespace varlune::shell
