// The pages as the window serves them: each file at its path under pages/, the files named in
// pages/served_names.txt also at their old names at the root, an HTML page only there (the same
// rules as the pages' gresource in CMakeLists.txt). Every file a page or module asks for must be
// served, and each module must come under one URL only, its path, or a page would run two copies
// of it (two keyboards, two run cycles).
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

const PAGES = path.join(import.meta.dirname, "../../pages");
const ORIGIN = "station://app/";
const LIBRARIES = ["jquerylib.js", "chartlib.js"];  // from npm, loaded as plain scripts

function filesUnder(folder) {
  return fs.readdirSync(path.join(PAGES, folder), { withFileTypes: true }).flatMap((entry) => {
    const file = folder ? `${folder}/${entry.name}` : entry.name;
    return entry.isDirectory() ? filesUnder(file) : [file];
  });
}

const sources = filesUnder("").filter((file) => file !== "served_names.txt");
const rootNames = new Map(
  fs.readFileSync(path.join(PAGES, "served_names.txt"), "utf8")
    .split("\n")
    .filter((line) => line.trim() !== "" && !line.startsWith("#"))
    .map((line) => line.trim().split(/\s+/)),
);
// Served path (no leading slash) -> source file.
const served = new Map([
  ...sources.filter((file) => !file.endsWith(".html")).map((file) => [file, file]),
  ...rootNames,
  ...LIBRARIES.map((name) => [name, null]),
]);
const pageUrls = [...rootNames].filter(([, source]) => source.endsWith(".html")).map(([name, source]) => [name, source]);

const read = (source) => fs.readFileSync(path.join(PAGES, source), "utf8");
const servedPath = (reference, from) => new URL(reference, ORIGIN + from).href.slice(ORIGIN.length).split(/[?#]/)[0];
const importsOf = (text) => [...text.matchAll(/^import\s+(?:[^"']*?\sfrom\s+)?["']([^"']+)["'];/gm)].map((m) => m[1]);

test("the root names are today's names, each for a page file, and every HTML page has one", () => {
  for (const [name, source] of rootNames) {
    assert.ok(!name.includes("/"), `${name} is not at the root`);
    assert.ok(sources.includes(source), `${name} names ${source}, which is not a page file`);
  }
  assert.equal(new Set(rootNames.values()).size, rootNames.size, "a file with two root names");
  for (const html of sources.filter((file) => file.endsWith(".html")))
    assert.ok([...rootNames.values()].includes(html), `${html} has no name at the root`);
});

test("everything a page links to or loads is served, and its module comes by its own path", () => {
  const problems = [];
  for (const [name, source] of pageUrls) {
    const text = read(source);
    for (const [, tag, reference] of text.matchAll(/<(\w+)[^>]*?\s(?:src|href)="([^"]+)"/g)) {
      const target = servedPath(reference, name);
      if (!served.has(target)) problems.push(`${source}: ${reference} is not served`);
      else if (tag === "a" && !target.endsWith(".html")) problems.push(`${source}: ${reference} is not a page`);
    }
    const modules = [...text.matchAll(/<script type="module" src="([^"]+)"><\/script>/g)].map((m) => servedPath(m[1], name));
    if (modules.length !== 1) problems.push(`${source}: ${modules.length} module scripts, not one entry`);
    for (const entry of modules)
      if (served.get(entry) !== entry) problems.push(`${source}: its module ${entry} comes by a name that is not its path`);
    if (/<script(?![^>]*type="module")[^>]*src="(?!jquerylib\.js|chartlib\.js)/.test(text))
      problems.push(`${source}: a plain script other than the libraries`);
  }
  assert.deepEqual(problems, []);
});

test("each import names a module by its path, the same file in Node and in the web view", () => {
  const problems = [];
  const modules = sources.filter((file) => file.endsWith(".js"));
  let imports = 0;
  for (const module of modules) {
    for (const specifier of importsOf(read(module))) {
      imports += 1;
      if (!specifier.startsWith("./") && !specifier.startsWith("../")) {
        problems.push(`${module}: ${specifier} is not a relative path`);
        continue;
      }
      const target = servedPath(specifier, module);
      const inNode = path.relative(PAGES, path.resolve(PAGES, path.dirname(module), specifier)).split(path.sep).join("/");
      if (served.get(target) !== target || target !== inNode) problems.push(`${module}: ${specifier} is ${target} served, ${inNode} in Node`);
    }
    // A page name the module navigates to or an image it makes resolves from the page, at the root.
    for (const [, reference] of read(module).matchAll(/["']((?:assets\/)?[\w-]+\.(?:html|svg))["']/g))
      if (!served.has(servedPath(reference, "index.html"))) problems.push(`${module}: ${reference} is not served`);
  }
  assert.deepEqual(problems, []);
  assert.ok(imports > 10, "the check saw the pages' imports at all");
});
