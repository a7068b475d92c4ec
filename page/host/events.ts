// Every event the host sends to the page, by name (the host's table is
// src/common/host_events.hpp), with the payload each carries.
export const HOST_EVENTS = {
  /** Google sign-in finished in the browser. */
  googleAuthResult: 'google-auth-result',
  /** Google sign-in failed: a Spanish text, possibly empty. */
  googleAuthError: 'google-auth-error',
  /** The user asked to close the window (only while the page has a close handler). */
  windowCloseRequested: 'window://close-requested',
  /** A file the page offered as a download was saved, or could not be. */
  downloadFinished: 'download-finished',
  /** A WSJT-X/JTDX message the host's listener decoded (read it with readWsjtxMessage). */
  wsjtxMessage: 'wsjtx-message',
} as const;

/** "download-finished": the saved file, or the reason it is not there. */
export type DownloadOutcome =
  | { name: string; path: string; folder: string; error?: undefined }
  | { name: string; error: string; path?: undefined; folder?: undefined };
