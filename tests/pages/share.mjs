// This process's share of a file's tests, "k/n" in VORN_TEST_SHARE: every n-th from the k-th,
// so that ctest can run one file's tests in several processes side by side. Unset, all of them.
export function inShare() {
  const [k, n] = (process.env.VORN_TEST_SHARE || "1/1").split("/").map(Number);
  if (!(n >= 1 && k >= 1 && k <= n)) throw new Error("VORN_TEST_SHARE must be k/n with 1 <= k <= n");
  let declared = 0;
  // true for the tests (or cases) of this share, asked once each in their order
  return () => declared++ % n === k - 1;
}
