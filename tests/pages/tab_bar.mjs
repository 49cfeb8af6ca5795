// The tab bar shows no scroll bar, so a tab past its edge is one the user never finds. The
// body of a script for the page (Playwright's evaluate and WebDriver's executeScript alike):
// it returns what is wrong, an empty list when every tab lies whole inside the bar and the
// window.
export const TAB_BAR_PROBLEMS = `
  const width = document.documentElement.clientWidth;
  const nav = document.querySelector("nav.tabs");
  const bar = nav.getBoundingClientRect();
  const out = [];
  if (nav.scrollWidth > nav.clientWidth + 1) out.push("the tab bar overflows (" + nav.scrollWidth + " > " + nav.clientWidth + " px)");
  for (const b of nav.querySelectorAll("button.tab")) {
    const r = b.getBoundingClientRect();
    const label = b.textContent.trim();
    if (!b.checkVisibility() || !r.width) out.push("the tab " + label + " is not shown");
    else if (r.left < Math.max(0, bar.left) - 1 || r.right > Math.min(width, bar.right) + 1)
      out.push("the tab " + label + " lies outside the window (" + Math.round(r.left) + "–" + Math.round(r.right) + " of " + width + " px)");
    else if (b.scrollWidth > b.clientWidth + 1) out.push("the tab " + label + " is cut (" + b.scrollWidth + " > " + b.clientWidth + " px)");
  }
  return out;`;
