// The checks of the scripts the client runs in its web views.
//
//   node check.mjs lint <source dir>
//     Lints scripts/*.js and scripts/assist/*.js with eslint.config.js.
//   node check.mjs joined <file>...
//     Parses each joined program exactly as the client hands it to the
//     engine (an async function body of the parameter `request` that calls
//     the file's function expression) and lints it as one script: names
//     that two modules both define, or that one hides from another, show up
//     only once the modules share one function.
//
// The linter comes from this folder's package-lock.json
// (tools/install-deps.sh runs `npm ci` here).
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

const load = async () => {
  try {
    const { ESLint } = await import("eslint");
    const { default: globals } = await import("globals");
    return { ESLint, globals };
  } catch (error) {
    console.error(`the linter is not installed in ${here} (run tools/install-deps.sh): ${error.message}`);
    process.exit(2);
  }
};

// A file that is one function expression is no statement on its own: the
// linter reads it in parentheses, which keeps its lines where they are.
const asScript = (text) => (/^(\s*\/\/[^\n]*\n)*\s*function\b/.test(text) ? "(" + text + "\n);" : text);

// The body the client evaluates: src/whatsapp_browser/assist.cpp's
// function_body, with the origin written in as the client does.
const clientBody = (text) =>
  "return Promise.resolve((" +
  text.trim().replaceAll('"@WHATSAPP_ORIGIN@"', JSON.stringify("https://web.whatsapp.com")) +
  "\n)(JSON.parse(request))).then((answer) => JSON.stringify(answer));";

const report = (results) => {
  let problems = 0;
  for (const result of results) {
    for (const message of result.messages) {
      problems += 1;
      console.log(`${result.filePath}:${message.line}:${message.column}: ${message.message} (${message.ruleId ?? "parse"})`);
    }
  }
  return problems;
};

const lint = async (given) => {
  const sourceDir = path.resolve(given);
  const { ESLint } = await load();
  const eslint = new ESLint({ cwd: sourceDir, overrideConfigFile: path.join(here, "eslint.config.js") });
  const files = [];
  for (const folder of ["scripts", "scripts/assist"]) {
    for (const name of fs.readdirSync(path.join(sourceDir, folder)).sort()) {
      if (name.endsWith(".js")) files.push(path.join(sourceDir, folder, name));
    }
  }
  const results = [];
  for (const file of files) {
    const text = fs.readFileSync(file, "utf8");
    const [result] = await eslint.lintText(asScript(text), { filePath: file });
    if (!result) throw new Error(`${file} matches no block of eslint.config.js`);
    results.push(result);
  }
  const problems = report(results);
  console.log(`${files.length} scripts linted, ${problems} problems`);
  return problems === 0;
};

const joined = async (files) => {
  const { ESLint, globals } = await load();
  const eslint = new ESLint({
    // The joined program lies in the build tree, wherever that is.
    cwd: path.parse(process.cwd()).root,
    overrideConfigFile: true,
    overrideConfig: [
      {
        languageOptions: { ecmaVersion: 2024, sourceType: "script", globals: globals.browser },
        rules: {
          "no-undef": "error",
          "no-unused-vars": ["error", { caughtErrors: "none" }],
          "no-shadow": ["error", { hoist: "functions" }],
          "no-redeclare": "error",
        },
      },
    ],
  });
  let problems = 0;
  for (const file of files) {
    const text = fs.readFileSync(file, "utf8");
    try {
      new vm.Script("(async function (request) {\n" + clientBody(text) + "\n})", { filename: file });
    } catch (error) {
      console.log(`${file}: does not parse as the client evaluates it: ${error.message}`);
      problems += 1;
      continue;
    }
    problems += report(await eslint.lintText(asScript(text), { filePath: path.resolve(file) }));
  }
  console.log(`${files.length} joined programs checked, ${problems} problems`);
  return problems === 0;
};

const [mode, ...rest] = process.argv.slice(2);
let ok = false;
if (mode === "lint" && rest.length === 1) ok = await lint(rest[0]);
else if (mode === "joined" && rest.length > 0) ok = await joined(rest);
else {
  console.error("usage: node check.mjs lint <source dir> | joined <file>...");
  process.exit(2);
}
process.exit(ok ? 0 : 1);
