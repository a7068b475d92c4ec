// The way into the logger that the benchmarks on the real app share: the demo
// operator signs in on localcloud, declines the diagnostics consent and opens
// "Día de la Patagonia en el aire".
import { Key } from 'selenium-webdriver';
import { DEMO_EMAIL, DEMO_PASSWORD } from '../page/test-support/localcloud';
import type { App } from '../tests/e2e/harness';

export const BENCH_ACTIVATION = 'act-dia-patagonia';

/** Signs in and opens the logger; `beforeOpen` runs on the activation list, before "Abrir logger". */
export async function openPatagonia(app: App, beforeOpen?: () => Promise<void>): Promise<void> {
  await (await app.byId('login-email')).sendKeys(DEMO_EMAIL);
  await (await app.byId('login-password')).sendKeys(DEMO_PASSWORD, Key.ENTER);
  await app.waitVisible('view-activacion');
  await app.driver.wait(async () => await app.visible('modal-consentimiento'), 15000).catch(() => undefined);
  if (await app.visible('modal-consentimiento')) {
    await (await app.byId('btn-consentimiento-no')).click();
  }
  await app.driver.wait(
    async () =>
      app.driver.executeScript<boolean>(
        `return Array.from(document.querySelectorAll('.activacion-card')).some((c) => c.textContent.includes('Día de la Patagonia'))`,
      ),
    30000,
  );
  await beforeOpen?.();
  await app.driver.executeScript(
    `Array.from(document.querySelectorAll('.activacion-card')).find((c) => c.textContent.includes('Día de la Patagonia')).querySelector('button').click();`,
  );
  await app.waitVisible('view-logger');
  // Hundreds of saves take longer than WebDriver's default 30 s limit for one script.
  await app.driver.manage().setTimeouts({ script: 600000 });
}
