// Runs the start page's module script in Node.js inside a stand-in page and prints, as JSON, what it
// did: its bridge calls, its location replacements, its console errors and the root element's inline
// style properties. Usage: node start_page_check.mjs MODULE_FILE SCENARIO_JSON, where the scenario gives
// the user-agent text, the bridge ("answer" with `answer`, "refuse" or "none") and whether the first
// location replacement is refused as no address.
import { pathToFileURL } from "node:url";

const [file, scenarioText] = process.argv.slice(2);
const scenario = JSON.parse(scenarioText);
const result = { calls: [], replaced: [], errors: [], style: [] };

globalThis.window = globalThis;
Object.defineProperty(globalThis, "navigator", { value: { userAgent: scenario.userAgent }, configurable: true });
globalThis.document = {
  documentElement: { style: { setProperty: (name, value) => result.style.push([name, value]) } },
};
globalThis.console = { ...console, error: (...args) => result.errors.push(args.map(String)) };
let refuseAddress = Boolean(scenario.refuseFirstAddress);
globalThis.location = {
  replace(url) {
    if (refuseAddress) {
      refuseAddress = false;
      throw new SyntaxError(`"${url}" is no valid address`);
    }
    result.replaced.push(url);
  },
};
if (scenario.bridge !== "none") {
  globalThis.__KAVET_INTERNALS__ = {
    invoke(cmd, args, options) {
      result.calls.push([cmd, args, options ?? null]);
      return scenario.bridge === "answer"
        ? Promise.resolve(scenario.answer)
        : Promise.reject(`Command ${cmd} not found`);
    },
  };
}

await import(pathToFileURL(file).href);
await new Promise((resolve) => setTimeout(resolve, 50));
process.stdout.write(JSON.stringify(result) + "\n");
