// The Word page's glue, run under node: the text map it reports and the pieces it highlights.
"use strict";
const assert = require("assert");
const path = require("path");
const glue = require(path.join(__dirname, "..", "..", "resources", "DocxRenderer", "glue.js"));

const text = (value) => ({ nodeType: 3, nodeValue: value });
const element = (name, ...children) => ({
  nodeType: 1, nodeName: name, childNodes: children, attributes: {},
  getAttribute(key) { return key in this.attributes ? this.attributes[key] : null; },
  setAttribute(key, value) { this.attributes[key] = value; },
});
// The renderer's element factory, as docx-preview calls it: a note reference's number is bare text,
// a superscript run holds rendered nodes.
const factory = glue.marking((e) => element(e.tagName.toUpperCase(),
  ...e.children.map((c) => (typeof c === "string" ? text(c) : c))));
const noteReference = (n) => factory({ tagName: "sup", children: [n] });
const superscript = factory({ tagName: "sup", children: [text("2")] });
assert.strictEqual(superscript.getAttribute("data-tarnwick-skip"), null);

// Unpaired surrogates become U+FFFD and nothing moves; pairs stay.
assert.strictEqual(glue.wellFormed("a\uD800b\uDC00c\uD83D\uDE00"), "a\uFFFDb\uFFFDc\uD83D\uDE00");

// Two pages: header, body with two paragraphs and a line break, notes, footer.
const page = (n) => element("SECTION",
  element("STYLE", text("p { }")),
  element("HEADER", element("P", element("SPAN", text("Tarn Ltd")))),
  element("ARTICLE",
    element("P", element("SPAN", text("Dear ")), element("SPAN", text("Ann \uD83D\uDE00 Lee,")), noteReference("1")),
    element("P", text("Line one"), element("BR"), text("line two"))),
  n === 2 ? element("OL", element("LI", element("P", text("A note.")))) : element("OL"),
  element("FOOTER", element("P", text("Page " + n))));
const map = new glue.TextMap();
map.addPage(page(1), 1);
map.addPage(page(2), 2);
const decoded = JSON.parse(map.json(2, 0));
assert.strictEqual(decoded.version, 1);
assert.strictEqual(decoded.pages, 2);
const body = "Dear Ann \uD83D\uDE00 Lee,\nLine one\nline two";
assert.strictEqual(decoded.text,
  "Tarn Ltd\n" + body + "\nPage 1\n" + "Tarn Ltd\n" + body + "\nA note.\nPage 2\n");
const kinds = decoded.regions.map((r) => [r.kind, decoded.text.substr(r.start, r.length), r.page]);
assert.deepStrictEqual(kinds, [
  ["header", "Tarn Ltd", 1], ["body", body, 1], ["footer", "Page 1", 1],
  ["header", "Tarn Ltd", 2], ["body", body, 2], ["notes", "A note.", 2], ["footer", "Page 2", 2],
]);
// Regions are in order and apart; the emoji counts two units, as on the application's side.
for (let i = 1; i < decoded.regions.length; i++)
  assert.ok(decoded.regions[i].start >= decoded.regions[i - 1].start + decoded.regions[i - 1].length);
assert.strictEqual(body.length, 34);

// Every text node sits at its offset in the map.
for (const n of map.nodes) assert.strictEqual(map.text.substr(n.start, n.length), n.node.nodeValue);

// A range across two spans of one paragraph comes back as two node pieces; line feeds between
// blocks belong to no node.
const start = map.text.indexOf("Dear");
const parts = glue.pieces(map.nodes, start + 2, 6);
assert.deepStrictEqual(parts.map((p) => [p.node.nodeValue, p.from, p.to]), [["Dear ", 2, 5], ["Ann \uD83D\uDE00 Lee,", 0, 3]]);
const across = glue.pieces(map.nodes, map.text.indexOf("one"), 8);
assert.deepStrictEqual(across.map((p) => [p.node.nodeValue, p.from, p.to]), [["Line one", 5, 8], ["line two", 0, 4]]);
assert.deepStrictEqual(glue.pieces(map.nodes, map.text.length + 5, 3), []);

// The extra text is cut at its runs, every unit once.
assert.deepStrictEqual(glue.extraParts({ text: "Subject: Hi\nMore\n", runs: [[9, 3, "fieldValue"], [0, 9, "fieldLabel"]] }),
  [{ text: "Subject: ", role: "fieldLabel" }, { text: "Hi\n", role: "fieldValue" }, { text: "More\n", role: null }]);

// A selection's ends, as the page reports them: a text position keeps its offset; an element
// boundary falls on the nearest mapped text after it, else before it.
const dear = map.nodes[1].node;
assert.strictEqual(dear.nodeValue, "Dear ");
assert.strictEqual(glue.offsetOf(map.nodes, dear, 2), map.text.indexOf("Dear") + 2);
const second = page(1).childNodes[2].childNodes[1];
const lines = new glue.TextMap();
lines.addPage(element("SECTION", element("ARTICLE", second)), 1);
assert.strictEqual(glue.offsetOf(lines.nodes, second, 1), lines.text.indexOf("line two"));
assert.strictEqual(glue.offsetOf(lines.nodes, second, 3), lines.text.length - 1);
assert.strictEqual(glue.offsetOf(lines.nodes, text("not on the page"), 0), null);
assert.strictEqual(glue.lookClasses("kept", true), "kept emphasised");

console.log("glue: all checks passed");
