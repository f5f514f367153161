// Type-aware lint of the pages. Promises that are dropped or handed to places
// that do not await them are errors: the native confirm, for one, answers
// with a promise, and acting on it unawaited acts before the user chose.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommendedTypeChecked,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: {
      parserOptions: {
        projectService: true,
        tsconfigRootDir: import.meta.dirname,
      },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
    },
  },
  {
    // The browser tests run in Node (Playwright): their own project, so the
    // pages' type check never waits for them.
    files: ["e2e/**/*.ts", "playwright*.config.ts"],
    languageOptions: {
      parserOptions: {
        projectService: false,
        project: "./tsconfig.e2e.json",
        tsconfigRootDir: import.meta.dirname,
      },
    },
    rules: {
      // Playwright's fixtures hand over with a function named `use`, which
      // is no React hook.
      "react-hooks/rules-of-hooks": "off",
      // The fake native side rejects with plain strings, as the real one does.
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      "@typescript-eslint/only-throw-error": "off",
    },
  },
  {
    // Test fakes stand in for the native side, which rejects with plain
    // strings, and answer synchronously from async functions.
    files: ["**/*.test.ts", "**/*.test.tsx"],
    rules: {
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/require-await": "off",
    },
  },
  {
    // Build configuration and build scripts outside the page project: linted
    // without types, with Node's globals.
    files: ["*.js", "vite.config.ts", "scripts/**/*.mjs", "scripts/**/*.d.mts"],
    ...tseslint.configs.disableTypeChecked,
  },
  {
    files: ["scripts/**/*.mjs"],
    languageOptions: { globals: { process: "readonly", console: "readonly", setTimeout: "readonly" } },
  },
);
