// Glue between Tarnwick and docx-preview. The application calls the functions of window.tarnwick
// (start with the document as base64, decorate, setLooks, reveal, scrollFraction, scrollToFraction);
// the page answers through the web channel's one method, tarnwick.post, with a JSON message. The
// page loads nothing by itself: the document comes only through these calls. Every offset is in
// UTF-16 code units, which is how JavaScript strings count.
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

  // The offset in the map of a DOM position (a text node and an offset in it, or an element and
  // a child index), or null when the position is not in the mapped text.
  function offsetOf(nodes, node, offset) {
    for (var i = 0; i < nodes.length; i++) {
      if (nodes[i].node === node) return nodes[i].start + Math.min(offset, nodes[i].length);
    }
    var children = node && node.childNodes;
    if (!children) return null;
    // An element boundary: the first mapped text at or after the child, else the last before it.
    for (var c = offset; c < children.length; c++) {
      var after = firstMapped(nodes, children[c], true);
      if (after !== null) return after;
    }
    for (var d = Math.min(offset, children.length) - 1; d >= 0; d--) {
      var before = firstMapped(nodes, children[d], false);
      if (before !== null) return before;
    }
    return null;
  }

  function firstMapped(nodes, node, fromStart) {
    for (var i = 0; i < nodes.length; i++) {
      if (nodes[i].node === node) return fromStart ? nodes[i].start : nodes[i].start + nodes[i].length;
    }
    var children = node.childNodes || [];
    var k, found;
    if (fromStart) {
      for (k = 0; k < children.length; k++) if ((found = firstMapped(nodes, children[k], true)) !== null) return found;
    } else {
      for (k = children.length - 1; k >= 0; k--) if ((found = firstMapped(nodes, children[k], false)) !== null) return found;
    }
    return null;
  }

  // The box classes of a look: its style, plus "emphasised".
  function lookClasses(style, emphasized) {
    return style + (emphasized ? " emphasised" : "");
  }

  var pure = {
    wellFormed: wellFormed, TextMap: TextMap, pieces: pieces, extraParts: extraParts, marking: marking,
    offsetOf: offsetOf, lookClasses: lookClasses
  };
  if (typeof module !== "undefined" && module.exports) {
    module.exports = pure;
    return;
  }

  // ---- The page ---------------------------------------------------------------------------

  var doc = root.document;
  var bridge = null;
  var map = null;          // the TextMap of the rendered pages
  var decoration = null;   // the last decoration, drawn again when the layout changes
  var looks = {};          // finding id -> [style, emphasized, tooltip], from setLooks

  function post(message) {
    if (bridge) bridge.post(JSON.stringify(message));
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

  // Draws the boxes of one range; returns how many were drawn.
  function drawBoxes(start, length, classes, mark) {
    var layer = overlay(), origin = container().getBoundingClientRect(), drawn = 0;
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
        if (mark) {
          box.dataset.finding = String(mark.f);
          box.dataset.entity = mark.e;
        }
        layer.appendChild(box);
        drawn++;
      }
    }
    return drawn;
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

  function styleBox(box) {
    var look = looks[box.dataset.finding];
    if (!look) return;
    var flashing = box.classList.contains("flash");
    box.className = "tarnwick-box " + lookClasses(look[1], look[2]) + (flashing ? " flash" : "");
    box.title = look[3];
  }

  // Draws every box again; returns the number of marks placed.
  function draw() {
    var old = doc.getElementById("tarnwick-overlay");
    if (old) old.remove();
    if (!map || !decoration) return 0;
    var marks = decoration.marks || [], placeholders = decoration.placeholders || [], placed = 0;
    for (var p = 0; p < placeholders.length; p++) drawBoxes(placeholders[p][0], placeholders[p][1], "placeholder");
    for (var i = 0; i < marks.length; i++) {
      var m = marks[i], drawn = 0;
      for (var k = 0; k < m.r.length; k++) drawn += drawBoxes(m.r[k][0], m.r[k][1], m.c, m);
      if (drawn > 0) placed++;
    }
    var boxes = overlay().querySelectorAll(".tarnwick-box[data-finding]");
    for (var b = 0; b < boxes.length; b++) styleBox(boxes[b]);
    return placed;
  }

  function boxOf(target) {
    return target && target.closest ? target.closest(".tarnwick-box[data-finding]") : null;
  }

  function rectOf(r) {
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }

  function countBlockedImages(element) {
    var images = element.querySelectorAll("img"), blocked = 0;
    for (var i = 0; i < images.length; i++) {
      var src = images[i].getAttribute("src") || "";
      if (src.indexOf("blob:") !== 0 && src.indexOf("data:") !== 0) blocked++;
    }
    return blocked;
  }

  function bytesOfBase64(text) {
    var binary = root.atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var j = 0; j < binary.length; j++) bytes[j] = binary.charCodeAt(j);
    return bytes;
  }

  var api = {
    // Renders the document, then posts {type: "rendered", map: <JSON text map>} or {type: "failed"}.
    start: function (base64) {
      var bytes;
      try {
        bytes = bytesOfBase64(base64);
      } catch (error) {
        post({ type: "failed", message: "the document could not be read: " + error });
        return;
      }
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
        post({ type: "rendered", map: map.json(sections.length, countBlockedImages(target)) });
      }, function (error) {
        post({ type: "failed", message: "the document could not be rendered: " + error });
      });
    },

    // Draws a decoration (an object, or its JSON text): marks, placeholders and the extra text;
    // posts {type: "decorate", placed, placeholders}.
    decorate: function (value) {
      if (!map) return;
      decoration = typeof value === "string" ? JSON.parse(value) : value;
      var oldExtra = doc.getElementById("tarnwick-extra");
      if (oldExtra) oldExtra.remove();
      map.nodes = map.nodes.filter(function (n) { return n.start < map.text.length; });
      if (decoration.extra) appendExtra(decoration.extra);
      var placed = draw();
      post({ type: "decorate", placed: placed, placeholders: (decoration.placeholders || []).length });
    },

    // [[finding, style, emphasized, tooltip], ...]: the looks that changed.
    setLooks: function (entries) {
      for (var i = 0; i < entries.length; i++) looks[String(entries[i][0])] = entries[i];
      var boxes = doc.querySelectorAll(".tarnwick-box[data-finding]");
      for (var b = 0; b < boxes.length; b++) styleBox(boxes[b]);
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

    scrollFraction: function () {
      var range = doc.documentElement.scrollHeight - root.innerHeight;
      return range > 0 ? root.scrollY / range : 0;
    },

    scrollToFraction: function (fraction) {
      var range = doc.documentElement.scrollHeight - root.innerHeight;
      if (range > 0) root.scrollTo(0, fraction * range);
    }
  };

  doc.addEventListener("click", function (event) {
    // Links never navigate; the application cancels any navigation anyway.
    if (event.target.closest && event.target.closest("a")) event.preventDefault();
    var box = boxOf(event.target);
    if (box) post({ type: "activate", finding: Number(box.dataset.finding), rect: rectOf(box.getBoundingClientRect()) });
  }, true);
  var hovered = null;
  doc.addEventListener("mouseover", function (event) {
    var box = boxOf(event.target), entity = box ? box.dataset.entity : null;
    if (entity !== hovered) {
      hovered = entity;
      post(entity === null ? { type: "hover" } : { type: "hover", entity: entity });
    }
  });
  doc.addEventListener("mouseup", function () {
    var selection = root.getSelection ? root.getSelection() : null;
    if (!map || !selection || selection.rangeCount === 0 || selection.isCollapsed) return;
    var range = selection.getRangeAt(0);
    var start = offsetOf(map.nodes, range.startContainer, range.startOffset);
    var end = offsetOf(map.nodes, range.endContainer, range.endOffset);
    if (start === null || end === null || end <= start) return;
    post({ type: "select", start: start, length: end - start, text: wellFormed(String(selection)),
           rect: rectOf(range.getBoundingClientRect()) });
  });
  var redraw = null;
  root.addEventListener("resize", function () {
    root.clearTimeout(redraw);
    redraw = root.setTimeout(draw, 100);
  });

  root.tarnwick = api;
  // The host's one method arrives over the web channel; the page then says it is ready.
  if (root.qt && root.qt.webChannelTransport && root.QWebChannel) {
    new root.QWebChannel(root.qt.webChannelTransport, function (channel) {
      bridge = channel.objects.tarnwick;
      post({ type: "ready" });
    });
  }
})(typeof window !== "undefined" ? window : globalThis);
