// What the tests read of the page's modes and do to it, shared by the test files.

export async function openApp(browser, backend, options = {}) {
  return browser.open(backend, options);
}

export async function isNormalMode(app) {
  return app.page.evaluate(() => !document.body.classList.contains("setup-mode") && document.getElementById("setup").hidden);
}

// The name of the wizard step on screen, or null outside set-up mode.
export async function currentStep(app) {
  return app.page.evaluate(() => {
    if (!document.body.classList.contains("setup-mode")) return null;
    const shown = [...document.querySelectorAll("#setup section.step")].filter((s) => !s.hidden && s.offsetParent !== null);
    return shown.length === 1 ? shown[0].dataset.step : shown.length ? "several" : null;
  });
}

export async function waitStep(app, name) {
  let last;
  await app.wait(async () => (last = await currentStep(app)) === name, `wizard step ${name} (on ${last})`);
}

export async function openTab(app, name) {
  await app.page.click(`nav.tabs button.tab[data-tab="${name}"]`);
}

export async function waitNormal(app) {
  await app.wait(() => isNormalMode(app), "normal mode");
}
