// Test-only helpers over localcloud's control paths: put and read documents
// in their plain JSON form, inject faults, disable users, and take a Google
// ID token from the stand-in's desktop sign-in page. Imported only by tests.
// The controls want the test process's control token (which the harness that
// started localcloud keeps in VARLUNE_LOCALCLOUD_CONTROL_TOKEN) in the header
// X-Localcloud-Control.

interface FetchAnswer {
  ok: boolean;
  status: number;
  headers: { get(name: string): string | null };
  json(): Promise<unknown>;
  text(): Promise<string>;
}
type Fetch = (
  url: string,
  init?: { method?: string; body?: string; redirect?: 'manual'; headers?: Record<string, string> },
) => Promise<FetchAnswer>;
const fetchFn = (globalThis as unknown as { fetch: Fetch }).fetch;

function controlToken(): string {
  const env = (globalThis as unknown as { process?: { env: Record<string, string | undefined> } }).process?.env;
  const token = env?.VARLUNE_LOCALCLOUD_CONTROL_TOKEN;
  if (!token) throw new Error('no localcloud control token: start localcloud with startLocalcloud() first');
  return token;
}

export type FaultService = 'auth' | 'firestore' | 'functions';
export interface FaultSpec {
  status?: number;
  count?: number;
  delayMs?: number;
  refuse?: boolean;
  message?: string;
}

export type PlainDocument = Record<string, unknown>;

export interface Control {
  put(path: string, data: PlainDocument): Promise<void>;
  /** The fields of the document at the path, or null when there is none. */
  read(path: string): Promise<PlainDocument | null>;
  list(collectionPath: string): Promise<{ id: string; data: PlainDocument }[]>;
  remove(path: string): Promise<void>;
  fault(service: FaultService, fault: FaultSpec): Promise<void>;
  clearFaults(): Promise<void>;
  setUserDisabled(user: string, disabled: boolean): Promise<void>;
  googleTokens(account: string, withAccessToken?: boolean): Promise<{ idToken: string; accessToken: string | null }>;
}

export function controlOf(origin: string): Control {
  const base = `${origin}/__localcloud`;
  const headers = { 'X-Localcloud-Control': controlToken() };
  const post = async (name: string, body: unknown) => {
    const answer = await fetchFn(`${base}/${name}`, { method: 'POST', body: JSON.stringify(body), headers });
    if (!answer.ok) {
      throw new Error(`localcloud control ${name} failed: ${answer.status} ${await answer.text()}`);
    }
    return answer.json();
  };
  const get = async (name: string, path: string) => {
    const answer = await fetchFn(`${base}/${name}?path=${encodeURIComponent(path)}`, { headers });
    if (!answer.ok) {
      throw new Error(`localcloud control ${name} failed: ${answer.status} ${await answer.text()}`);
    }
    return answer.json();
  };
  return {
    async put(path, data) {
      await post('document', { path, data });
    },
    async read(path) {
      const { document } = (await get('document', path)) as { document: { data: PlainDocument } | null };
      return document?.data ?? null;
    },
    async list(collectionPath) {
      const { documents } = (await get('collection', collectionPath)) as {
        documents: { id: string; data: PlainDocument }[];
      };
      return documents.map(({ id, data }) => ({ id, data }));
    },
    async remove(path) {
      await post('document/delete', { path });
    },
    async fault(service, fault) {
      await post('fault', { service, ...fault });
    },
    async clearFaults() {
      await post('faults/clear', {});
    },
    async setUserDisabled(user, disabled) {
      await post('user', { user, disabled });
    },
    async googleTokens(account, withAccessToken = true) {
      const query = `port=9&state=test-state&cuenta=${encodeURIComponent(account)}${withAccessToken ? '' : '&sinAccessToken=1'}`;
      const answer = await fetchFn(`${origin}/desktop-auth/continuar?${query}`, { redirect: 'manual' });
      const location = answer.headers.get('location');
      if (answer.status !== 302 || !location) {
        throw new Error(`no Google tokens for ${account}: ${answer.status}`);
      }
      const params = new Map(
        location
          .slice(location.indexOf('?') + 1)
          .split('&')
          .map((pair) => pair.split('=').map(decodeURIComponent) as [string, string]),
      );
      return { idToken: params.get('idToken') ?? '', accessToken: params.get('accessToken') ?? null };
    },
  };
}
