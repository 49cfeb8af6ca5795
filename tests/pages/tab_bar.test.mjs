// The tab bar in every language the pages speak, at the window's smallest and default sizes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { connected, withBrowser } from "./scenarios.mjs";
import { inShare } from "./share.mjs";
import { openApp, waitNormal } from "./steps.mjs";
import { TAB_BAR_PROBLEMS } from "./tab_bar.mjs";

const browser = withBrowser(test);

// Every tab whole and inside the window, in every language, at the smallest and the default
// size. The shots are kept under build/test-artifacts/pages/tabs/ to be looked at.
const TAB_SHOTS = path.join(process.env.VORN_BUILD_DIR || "build", "test-artifacts", "pages", "tabs");
// sixteen page loads: a limit of its own
test("every tab lies whole inside the window in every language", { timeout: 150_000 }, async () => {
  fs.mkdirSync(TAB_SHOTS, { recursive: true });
  const app = await openApp(browser(), connected());
  await waitNormal(app);
  const languages = await app.page.evaluate(() => Object.keys(LANGUAGES));
  assert.equal(languages.length, 16);
  const problems = [];
  // ctest deals the languages over its entries for this file
  const mine = inShare();
  for (const lang of languages.filter(() => mine())) {
    // the Settings tab's choice, then the reload that makes it take effect
    await app.page.evaluate((l) => localStorage.setItem("language", l), lang);
    await app.page.reload();
    await app.wait(() => app.page.evaluate((l) => document.documentElement.lang === l && !document.body.classList.contains("setup-mode"), lang), `the page in ${lang}`);
    for (const size of [{ width: 380, height: 520 }, { width: 520, height: 680 }]) {
      await app.page.setViewportSize(size);
      const found = await app.page.evaluate(`(() => {${TAB_BAR_PROBLEMS}})()`);
      for (const f of found) problems.push(`${lang} at ${size.width}×${size.height}: ${f}`);
      await app.page.screenshot({ path: path.join(TAB_SHOTS, `${lang}-${size.width}x${size.height}.png`), clip: { x: 0, y: 0, width: size.width, height: 160 } });
    }
  }
  app.assertNoProblems(assert);
  assert.deepEqual(problems, []);
});
