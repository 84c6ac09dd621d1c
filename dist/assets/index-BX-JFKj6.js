// The start page: asks the shell for the platform's address and replaces itself with it.

// The page-side invoke: the bridge's invoke for the same three values, rejected when there is no bridge.
async function invoke(cmd, args = {}, options) {
  const internals = window.__KAVET_INTERNALS__;
  if (!internals || typeof internals.invoke !== "function") {
    throw new Error("the shell bridge is not available");
  }
  return internals.invoke(cmd, args, options);
}

// Mobile web views draw under the system bars: pad the page by the insets the helper reports.
async function applySafeAreaInsets() {
  const agent = navigator.userAgent;
  if (!(agent.includes("Android") || agent.includes("iPhone") || agent.includes("iPad"))) return;
  try {
    const { safeArea } = await import("./safe-area.js");
    const insets = await safeArea.getInsets();
    const style = document.documentElement.style;
    style.setProperty("--safe-area-inset-top", `${insets.top}px`);
    style.setProperty("--safe-area-inset-bottom", `${insets.bottom}px`);
    style.setProperty("--safe-area-inset-left", `${insets.left}px`);
    style.setProperty("--safe-area-inset-right", `${insets.right}px`);
  } catch (error) {
    console.error("Failed to get safe area insets:", error);
  }
}

// The platform's main page, for when the shell cannot be asked; the build fills in the platform host.
const FALLBACK_URL = "__KAVET_PLATFORM_MAIN_URL__";

function openPlatform() {
  invoke("get_platform_url")
    .then((url) => window.location.replace(url))
    .catch((error) => {
      console.error("Failed to get platform URL:", error);
      window.location.replace(FALLBACK_URL);
    });
}

applySafeAreaInsets();
openPlatform();
