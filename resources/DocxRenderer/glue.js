// Glue between Tarnwick and docx-preview. The application hands over the document (base64 chunks
// through receive(), then render()), reads what the page has to say with drain(), and sends the
// highlights with decorate(). The page loads nothing by itself: the document comes only through
// these calls. Every offset is in UTF-16 code units, which is how JavaScript strings count.
(function (root) {
  "use strict";

  var BLOCK = {
    P: true, DIV: true, LI: true, OL: true, UL: true, TABLE: true, TR: true, TD: true, TH: true,
    H1: true, H2: true, H3: true, H4: true, H5: true, H6: true, SECTION: true, ARTICLE: true,
    HEADER: true, FOOTER: true
  };
  var SKIPPED = { STYLE: true, SCRIPT: true, TEMPLATE: true };
  var REGION_KIND = { HEADER: "header", FOOTER: "footer", OL: "notes", ARTICLE: "body" };
  // Marks what the renderer adds that is not the document's text (note reference numbers).
  var SKIP = "data-tarnwick-skip";

  // docx-preview builds every element through this factory. A note reference is the one
  // superscript it makes from bare text (its number); superscript runs get rendered nodes.
  function marking(base) {
    return function (element) {
      var node = base(element);
      if (element && element.tagName === "sup" && element.children && element.children.length > 0 &&
          element.children.every(function (c) { return typeof c === "string"; })) {
        node.setAttribute(SKIP, "");
      }
      return node;
    };
  }

  // Unpaired surrogates become U+FFFD; the length stays, so offsets do too.
  function wellFormed(text) {
    return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");
  }

  // Collects the text of rendered pages in reading order. `nodes` lists every text node with the
  // offset of its first unit; line feeds between blocks belong to no node.
  function TextMap() {
    this.text = "";
    this.regions = [];
    this.nodes = [];
  }

  TextMap.prototype.lineBreak = function (since) {
    if (this.text.length > since && this.text.charAt(this.text.length - 1) !== "\n") this.text += "\n";
  };

  TextMap.prototype.walk = function (node, since) {
    if (node.nodeType === 3) {
      var value = wellFormed(node.nodeValue || "");
      if (value.length > 0) {
        this.nodes.push({ node: node, start: this.text.length, length: value.length });
        this.text += value;
      }
      return;
    }
    if (node.nodeType !== 1 || SKIPPED[node.nodeName]) return;
    if (node.getAttribute && node.getAttribute(SKIP) !== null) return;
    if (node.nodeName === "BR") {
      this.text += "\n";
      return;
    }
    var block = BLOCK[node.nodeName] === true;
    if (block) this.lineBreak(since);
    var children = node.childNodes || [];
    for (var i = 0; i < children.length; i++) this.walk(children[i], since);
    if (block) this.lineBreak(since);
  };

  // One region per part of a page: its header, body, notes and footer, in page order. Parts
  // without text give no region.
  TextMap.prototype.addPage = function (section, page) {
    var parts = section.childNodes || [];
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i];
      if (part.nodeType !== 1 || SKIPPED[part.nodeName]) continue;
      var start = this.text.length;
      this.walk(part, start);
      var end = this.text.length;
      while (end > start && this.text.charAt(end - 1) === "\n") end--;
      if (end > start) {
        this.regions.push({ kind: REGION_KIND[part.nodeName] || "body", start: start, length: end - start, page: page });
      }
      if (this.text.length > 0 && this.text.charAt(this.text.length - 1) !== "\n") this.text += "\n";
    }
  };

  TextMap.prototype.json = function (pages, blockedImages) {
    return JSON.stringify({
      version: 1, text: this.text, regions: this.regions, pages: pages, blockedImages: blockedImages
    });
  };

  // The pieces of text nodes that hold [start, start + length): {node, from, to} in node offsets.
  function pieces(nodes, start, length) {
    var end = start + length, out = [];
    var low = 0, high = nodes.length;
    while (low < high) {
      var middle = (low + high) >> 1;
      if (nodes[middle].start + nodes[middle].length <= start) low = middle + 1; else high = middle;
    }
    for (var i = low; i < nodes.length && nodes[i].start < end; i++) {
      var n = nodes[i];
      var from = Math.max(start, n.start), to = Math.min(end, n.start + n.length);
      if (to > from) out.push({ node: n.node, from: from - n.start, to: to - n.start });
    }
    return out;
  }

  // The extra text cut at its runs: [{text, role or null}], covering every unit once.
  function extraParts(extra) {
    var text = extra.text || "", runs = (extra.runs || []).slice(), out = [], at = 0;
    runs.sort(function (a, b) { return a[0] - b[0]; });
    for (var i = 0; i < runs.length; i++) {
      var start = Math.max(runs[i][0], at), end = Math.min(runs[i][0] + runs[i][1], text.length);
      if (end <= start) continue;
      if (start > at) out.push({ text: text.substring(at, start), role: null });
      out.push({ text: text.substring(start, end), role: runs[i][2] });
      at = end;
    }
    if (at < text.length) out.push({ text: text.substring(at), role: null });
    return out;
  }

  function bytesOfBase64(chunks) {
    var total = 0, decoded = [];
    for (var i = 0; i < chunks.length; i++) {
      var binary = root.atob(chunks[i]);
      var bytes = new Uint8Array(binary.length);
      for (var j = 0; j < binary.length; j++) bytes[j] = binary.charCodeAt(j);
      decoded.push(bytes);
      total += bytes.length;
    }
    var out = new Uint8Array(total), at = 0;
    for (var k = 0; k < decoded.length; k++) {
      out.set(decoded[k], at);
      at += decoded[k].length;
    }
    return out;
  }

  var pure = { wellFormed: wellFormed, TextMap: TextMap, pieces: pieces, extraParts: extraParts, marking: marking };
  if (typeof module !== "undefined" && module.exports) {
    module.exports = pure;
    return;
  }

  // ---- The page ---------------------------------------------------------------------------

  var doc = root.document;
  var outbox = [];
  var chunks = [];
  var map = null;          // the TextMap of the rendered pages
  var decoration = null;   // the last decoration, drawn again when the layout changes

  function post(message) {
    outbox.push(message);
  }

  function container() {
    return doc.getElementById("document");
  }

  function overlay() {
    var layer = doc.getElementById("tarnwick-overlay");
    if (!layer) {
      layer = doc.createElement("div");
      layer.id = "tarnwick-overlay";
      container().appendChild(layer);
    }
    return layer;
  }

  function drawBoxes(start, length, classes, finding) {
    var layer = overlay(), origin = container().getBoundingClientRect();
    var parts = pieces(map.nodes, start, length);
    for (var i = 0; i < parts.length; i++) {
      var range = doc.createRange();
      range.setStart(parts[i].node, parts[i].from);
      range.setEnd(parts[i].node, parts[i].to);
      var rects = range.getClientRects();
      for (var j = 0; j < rects.length; j++) {
        var r = rects[j];
        if (r.width <= 0 || r.height <= 0) continue;
        var box = doc.createElement("div");
        box.className = "tarnwick-box " + classes;
        box.style.left = (r.left - origin.left) + "px";
        box.style.top = (r.top - origin.top) + "px";
        box.style.width = r.width + "px";
        box.style.height = r.height + "px";
        if (finding !== undefined) box.dataset.finding = String(finding);
        layer.appendChild(box);
      }
    }
  }

  function appendExtra(extra) {
    var element = doc.createElement("div");
    element.id = "tarnwick-extra";
    var parts = extraParts(extra), at = map.text.length;
    for (var i = 0; i < parts.length; i++) {
      var textNode = doc.createTextNode(parts[i].text);
      if (parts[i].role) {
        var span = doc.createElement("span");
        span.className = parts[i].role;
        span.appendChild(textNode);
        element.appendChild(span);
      } else {
        element.appendChild(textNode);
      }
      map.nodes.push({ node: textNode, start: at, length: parts[i].text.length });
      at += parts[i].text.length;
    }
    container().appendChild(element);
  }

  function draw() {
    var old = doc.getElementById("tarnwick-overlay");
    if (old) old.remove();
    if (!map || !decoration) return;
    var marks = decoration.marks || [], placeholders = decoration.placeholders || [];
    for (var p = 0; p < placeholders.length; p++) drawBoxes(placeholders[p][0], placeholders[p][1], "placeholder");
    for (var i = 0; i < marks.length; i++) {
      var m = marks[i];
      for (var k = 0; k < m.r.length; k++) drawBoxes(m.r[k][0], m.r[k][1], m.c, m.f);
    }
    var boxes = overlay().querySelectorAll(".tarnwick-box[data-finding]");
    for (var b = 0; b < boxes.length; b++) {
      var title = titleOf(Number(boxes[b].dataset.finding));
      if (title) boxes[b].title = title;
    }
  }

  function titleOf(finding) {
    var marks = (decoration && decoration.marks) || [];
    for (var i = 0; i < marks.length; i++) if (marks[i].f === finding) return marks[i].t;
    return undefined;
  }

  function findingAt(target) {
    var box = target && target.closest ? target.closest(".tarnwick-box[data-finding]") : null;
    return box ? Number(box.dataset.finding) : null;
  }

  function countBlockedImages(element) {
    var images = element.querySelectorAll("img"), blocked = 0;
    for (var i = 0; i < images.length; i++) {
      var src = images[i].getAttribute("src") || "";
      if (src.indexOf("blob:") !== 0 && src.indexOf("data:") !== 0) blocked++;
    }
    return blocked;
  }

  var api = {
    // Appends one base64 chunk of the document; each chunk's length is a multiple of 4.
    receive: function (chunk) {
      chunks.push(chunk);
    },

    // Renders the received document, then posts {type: "map", map: <JSON text map>} or
    // {type: "failed", reason}.
    render: function () {
      var bytes;
      try {
        bytes = bytesOfBase64(chunks);
      } catch (error) {
        post({ type: "failed", reason: "the document could not be read: " + error });
        return;
      }
      chunks = [];
      var target = container();
      root.docx.renderAsync(bytes, target, null, {
        className: "docx", inWrapper: true, breakPages: true, ignoreLastRenderedPageBreak: true,
        renderHeaders: true, renderFooters: true, renderFootnotes: true, renderEndnotes: true,
        renderComments: false, renderChanges: false, renderAltChunks: false, useBase64URL: false,
        experimental: false, h: marking(root.docx.defaultOptions.h)
      }).then(function () {
        map = new TextMap();
        var sections = target.querySelectorAll(".docx-wrapper > section.docx");
        for (var i = 0; i < sections.length; i++) map.addPage(sections[i], i + 1);
        post({ type: "map", map: map.json(sections.length, countBlockedImages(target)) });
      }, function (error) {
        post({ type: "failed", reason: "the document could not be rendered: " + error });
      });
    },

    // Draws a decoration (an object, or its JSON text): marks, placeholders and the extra text.
    decorate: function (value) {
      if (!map) return;
      decoration = typeof value === "string" ? JSON.parse(value) : value;
      var oldExtra = doc.getElementById("tarnwick-extra");
      if (oldExtra) oldExtra.remove();
      map.nodes = map.nodes.filter(function (n) { return n.start < map.text.length; });
      if (decoration.extra) appendExtra(decoration.extra);
      draw();
    },

    // Scrolls the first box of a finding into view and blinks it: on, off, on, off at 0, 0.2,
    // 0.4 and 0.6 s.
    reveal: function (finding) {
      var boxes = doc.querySelectorAll('.tarnwick-box[data-finding="' + Number(finding) + '"]');
      if (boxes.length === 0) return;
      boxes[0].scrollIntoView({ block: "center" });
      [0, 200, 400, 600].forEach(function (delay, step) {
        root.setTimeout(function () {
          for (var i = 0; i < boxes.length; i++) boxes[i].classList.toggle("flash", step % 2 === 0);
        }, delay);
      });
    },

    // Everything posted since the last call, as a JSON array; the application polls this.
    drain: function () {
      var out = JSON.stringify(outbox);
      outbox = [];
      return out;
    }
  };

  doc.addEventListener("click", function (event) {
    // Links never navigate; the application cancels any navigation anyway.
    if (event.target.closest && event.target.closest("a")) event.preventDefault();
    var finding = findingAt(event.target);
    if (finding !== null) post({ type: "activate", finding: finding });
  }, true);
  var hovered = null;
  doc.addEventListener("mouseover", function (event) {
    var finding = findingAt(event.target);
    if (finding !== hovered) {
      hovered = finding;
      post({ type: "hover", finding: finding });
    }
  });
  doc.addEventListener("mouseup", function () {
    var selected = String(root.getSelection ? root.getSelection() : "");
    if (selected.length > 0) post({ type: "select", text: wellFormed(selected) });
  });
  var redraw = null;
  root.addEventListener("resize", function () {
    root.clearTimeout(redraw);
    redraw = root.setTimeout(draw, 100);
  });

  root.tarnwick = api;
})(typeof window !== "undefined" ? window : globalThis);
