// The linter of the scripts the client runs in its web views: names used
// but never defined (a module that forgot an import, a request member read
// as a free variable), names defined but never used, and a name that hides
// another. The assistant's modules are ES modules for the linter only: the
// build joins them into one function (see src/CMakeLists.txt), and the
// parse check reads the joined program.
import globals from "globals";

const rules = {
  "no-undef": "error",
  "no-unused-vars": ["error", { args: "after-used", caughtErrors: "none" }],
  "no-shadow": ["error", { builtinGlobals: false, hoist: "functions" }],
  "no-redeclare": "error",
  "no-use-before-define": ["error", { functions: false, classes: false, variables: false }],
};

export default [
  {
    files: ["scripts/assist/*.js"],
    languageOptions: { ecmaVersion: 2024, sourceType: "module", globals: globals.browser },
    rules,
  },
  {
    // Each of these files is one function expression, called with its
    // request: a script whose only statement is that expression.
    files: ["scripts/bridge.js", "scripts/download_links.js", "scripts/voice_probe.js"],
    languageOptions: { ecmaVersion: 2024, sourceType: "script", globals: globals.browser },
    rules,
  },
];
