// Checks that run inside the window's page (handed to WebDriver as source text, so each function
// here must stand alone): what a person would see wrong in the layout.

// Every fault of the laid-out page as a sentence; an empty list when none. A row's parts are the
// things drawn in it; a part's painted box is its own box together with its text, cut by every
// ancestor that clips, so text that runs out of its box counts where it is drawn.
export function layoutFaults() {
  const rows = [
    {
      row: ".work-row",
      parts: [
        ".work-icon",
        ".work-title",
        ".work-sub",
        ".work-state > *",
        ".cpu-meter",
        ".cpu-value",
        ".menu-more",
      ],
      lines: [".work-title", ".work-sub"],
    },
    {
      row: ".did-row",
      parts: [".did-icon", ".did-title", ".did-sub", ".did-age"],
      lines: [".did-title", ".did-sub"],
    },
    {
      row: ".rule-row",
      parts: [
        ".rule-row > .work-icon",
        ".rule-name",
        ".rule-sub",
        ".icon-btn",
        ".switch",
      ],
      lines: [".rule-name", ".rule-sub"],
    },
    {
      row: ".set-row",
      parts: [
        ".set-icon",
        ".set-label",
        ".set-sub",
        ".set-more",
        ".set-control",
      ],
    },
    { row: ".policy tr", parts: ["th", "td"] },
    {
      row: ".page-head",
      parts: [".page-title", ".page-lede", ".page-head > button", ".segmented"],
    },
    {
      row: ".hero",
      parts: [
        ".hero-art",
        ".hero-badge",
        ".hero-word",
        ".hero-line",
        ".hero-steer",
        ".figure",
        ".cpu-chart",
      ],
    },
    // A figure and its chip keep a little space between them.
    { row: ".figure-value", parts: [":text", ".verdict-chip"], gap: 4 },
    {
      row: ".cpu-chart svg",
      parts: [
        ".chart-level-label",
        ".chart-axis",
        ".chart-end",
        ".chart-grid",
        ".chart-level",
      ],
      // Lines may cross lines; a label never touches a line or another label.
      apart: (a, b) => a.tagName === "text" || b.tagName === "text",
    },
  ];
  const faults = [];
  const name = (e) => {
    if (e.nodeType === Node.TEXT_NODE) return `"${e.textContent.trim()}"`;
    const cls = e.getAttribute("class");
    const text = (e.textContent ?? "").trim().slice(0, 30);
    return `${e.tagName.toLowerCase()}${cls ? "." + cls.split(/\s+/).join(".") : ""}${text ? ` "${text}"` : ""}`;
  };
  const clipOf = (node) => {
    const clip = { left: -1e9, top: -1e9, right: 1e9, bottom: 1e9 };
    for (let a = node.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      // overflow does nothing on an inline box, whatever its computed value says
      if (s.display === "inline") continue;
      const b = a.getBoundingClientRect();
      if (s.overflowX !== "visible") {
        clip.left = Math.max(clip.left, b.left);
        clip.right = Math.min(clip.right, b.right);
      }
      if (s.overflowY !== "visible") {
        clip.top = Math.max(clip.top, b.top);
        clip.bottom = Math.min(clip.bottom, b.bottom);
      }
    }
    return clip;
  };
  const cut = (r, clip) => ({
    left: Math.max(r.left, clip.left),
    top: Math.max(r.top, clip.top),
    right: Math.min(r.right, clip.right),
    bottom: Math.min(r.bottom, clip.bottom),
  });
  const empty = (r) => r.right - r.left < 0.5 && r.bottom - r.top < 0.5;
  const union = (a, b) =>
    !a
      ? b
      : {
          left: Math.min(a.left, b.left),
          top: Math.min(a.top, b.top),
          right: Math.max(a.right, b.right),
          bottom: Math.max(a.bottom, b.bottom),
        };
  const textBox = (t) => {
    if (t.textContent.trim() === "") return null;
    const range = document.createRange();
    range.selectNodeContents(t);
    const r = cut(range.getBoundingClientRect(), clipOf(t));
    return empty(r) ? null : r;
  };
  const painted = (e) => {
    if (e.nodeType === Node.TEXT_NODE) return textBox(e);
    let box = cut(e.getBoundingClientRect(), clipOf(e));
    box = empty(box) && e.tagName !== "line" ? null : box;
    const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      const r = textBox(t);
      if (r) box = union(box, r);
    }
    return box;
  };
  const visible = (e) =>
    e.nodeType === Node.TEXT_NODE || e.getClientRects().length > 0;
  const overlap = (a, b, gap) =>
    a.left < b.right + gap - 0.5 &&
    b.left < a.right + gap - 0.5 &&
    a.top < b.bottom + gap - 0.5 &&
    b.top < a.bottom + gap - 0.5;
  const inside = (r, box) =>
    r.left >= box.left - 0.5 &&
    r.right <= box.right + 0.5 &&
    r.top >= box.top - 0.5 &&
    r.bottom <= box.bottom + 0.5;

  const content = document.querySelector(".content");
  if (content && content.scrollWidth > content.clientWidth)
    faults.push(
      `the content scrolls sideways: ${content.scrollWidth} px in ${content.clientWidth}`,
    );
  if (document.documentElement.scrollWidth > innerWidth)
    faults.push(
      `the page is wider than the window: ${document.documentElement.scrollWidth} px`,
    );
  for (const list of document.querySelectorAll(".content ul, .content ol")) {
    const s = getComputedStyle(list);
    if (parseFloat(s.paddingLeft) + parseFloat(s.marginLeft) > 0)
      faults.push(`${name(list)} is indented by ${s.paddingLeft}`);
    for (const item of list.children) {
      const i = getComputedStyle(item);
      if (i.display === "list-item" && i.listStyleType !== "none")
        faults.push(`${name(item)} shows a ${i.listStyleType} marker`);
    }
  }
  for (const spec of rows) {
    for (const row of document.querySelectorAll(`.content ${spec.row}`)) {
      if (!visible(row)) continue;
      const panel = row.closest(".panel, .set-list, .hero, .page");
      const frame = panel.getBoundingClientRect();
      const parts = [];
      for (const selector of spec.parts) {
        const found =
          selector === ":text"
            ? [...row.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)
            : [...row.querySelectorAll(selector)];
        for (const e of found) {
          const box = visible(e) && painted(e);
          if (box) parts.push({ e, box });
        }
      }
      for (const { e, box } of parts) {
        if (!inside(box, frame))
          faults.push(`${name(e)} leaves its panel ${name(panel)}`);
      }
      for (let i = 0; i < parts.length; i++) {
        for (let j = i + 1; j < parts.length; j++) {
          const [a, b] = [parts[i], parts[j]];
          if (a.e.contains(b.e) || b.e.contains(a.e)) continue;
          if (spec.apart && !spec.apart(a.e, b.e)) continue;
          if (overlap(a.box, b.box, spec.gap ?? 0))
            faults.push(
              `${name(a.e)} and ${name(b.e)} ${spec.gap ? "touch" : "overlap"} in ${name(row)}`,
            );
        }
      }
      if (spec.lines) {
        const [upper, lower] = spec.lines.map((s) => row.querySelector(s));
        if (upper && lower && visible(lower)) {
          const [u, l] = [painted(upper), painted(lower)];
          if (u && l && l.top < u.bottom - 1)
            faults.push(
              `${name(lower)} runs on in the line of ${name(upper)} in ${name(row)}`,
            );
        }
      }
    }
  }
  return faults;
}

// Text inside the Overview's card that does not stand out from the card. The card is a gradient,
// which the accessibility checker leaves undecided, so each text's colour is laid over the
// backgrounds between it and the card and compared with every colour of the card's gradient.
export function cardContrastFaults() {
  const card = document.querySelector(".hero");
  if (!card) return [];
  const parse = (text) => {
    const n = text.match(/[\d.]+/g)?.map(Number) ?? [];
    if (text.startsWith("color("))
      return [n[0] * 255, n[1] * 255, n[2] * 255, n[3] ?? 1];
    return [n[0], n[1], n[2], n[3] ?? 1];
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [l1, l2] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (l1 + 0.05) / (l2 + 0.05);
  };
  const style = getComputedStyle(card);
  const stops = ["--card-a", "--card-b", "--card-c"].map((t) => {
    const probe = document.createElement("span");
    probe.style.color = `var(${t})`;
    card.append(probe);
    const c = parse(getComputedStyle(probe).color);
    probe.remove();
    return c;
  });
  const faults = [];
  const walk = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
  for (let t = walk.nextNode(); t; t = walk.nextNode()) {
    const e = t.parentElement;
    if (
      t.textContent.trim() === "" ||
      e.closest("svg") ||
      e.getClientRects().length === 0
    )
      continue;
    const layers = [];
    let opacity = 1;
    for (let a = e; a && a !== card; a = a.parentElement) {
      const s = getComputedStyle(a);
      opacity *= Number(s.opacity);
      layers.unshift(parse(s.backgroundColor));
    }
    const s = getComputedStyle(e);
    const size = parseFloat(s.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    const text = parse(s.color);
    text[3] *= opacity;
    const worst = Math.min(
      ...stops.map((stop) => {
        const ground = layers.reduce(
          (under, layer) => over(layer, under),
          stop,
        );
        return ratio(over(text, ground), ground);
      }),
    );
    if (worst < (large ? 3 : 4.5))
      faults.push(
        `"${t.textContent.trim().slice(0, 40)}" has a contrast of ${worst.toFixed(2)} on the card`,
      );
  }
  return faults;
}
