import { chromium } from "playwright-core";
const n = +process.argv[2];
const extra = process.argv.slice(3);
const browser = await chromium.launch({ executablePath: "/usr/lib/chromium/chromium", headless: true, args: ["--no-sandbox","--disable-gpu", ...extra] });
let tp = 0, tg = 0;
for (let i = 0; i < n; i++) {
  const context = await browser.newContext({ignoreHTTPSErrors: true});
  let t = Date.now();
  const page = await context.newPage();
  tp += Date.now() - t; t = Date.now();
  await context.route("**/*", (r) => r.fulfill({status: 200, contentType: "text/html", body: "<p>hi</p>"}));
  await page.goto("https://vorn.test/index.html");
  tg += Date.now() - t;
  await context.close();
}
process.stderr.write(`newPage ${Math.round(tp/n)} goto ${Math.round(tg/n)} `);
await browser.close();
