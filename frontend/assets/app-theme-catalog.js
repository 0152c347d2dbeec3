/*
 * Quorvalen theme catalog: palettes, the colour rules that turn a palette into the CSS custom
 * properties the pages read, and the code that applies them to a document.
 *
 * Classic script on purpose: it runs in the head before the stylesheet so the first paint already
 * has the right colours. Under a CommonJS loader it only exports the catalog.
 */
(function (globalObject) {
  "use strict";

  function palette(record) {
    return Object.freeze(record);
  }

  const palettes = Object.freeze([
    palette({ id: "warmth", name: "Warmth", vibe: "Comforting · Gentle · Golden", bg: "#211713", sidebar: "#291C17", surface: "#392720", primary: "#F2A76D", accent: "#F2CB93", text: "#FFF3E6", muted: "#C8A99A", onPrimary: "#29160F" }),
    palette({ id: "lust", name: "Lust", vibe: "Seductive · Intense · Velvet", bg: "#160811", sidebar: "#220D19", surface: "#341526", primary: "#F05A86", accent: "#B768A6", text: "#FFEAF2", muted: "#C6A0B4", onPrimary: "#2A0918" }),
    palette({ id: "romance", name: "Romance", vibe: "Tender · Elegant · Blushing", bg: "#FFF1F3", sidebar: "#F9E0E8", surface: "#FFFFFF", primary: "#C85F83", accent: "#A78BC3", text: "#462535", muted: "#947482", onPrimary: "#FFFFFF" }),
    palette({ id: "cozy", name: "Cozy", vibe: "Earthy · Peaceful · Homely", bg: "#1B1C15", sidebar: "#25271C", surface: "#333528", primary: "#D3A765", accent: "#A0B48A", text: "#F6F0DF", muted: "#B8B49B", onPrimary: "#2B2112" }),
    palette({ id: "serenity", name: "Serenity", vibe: "Breezy · Balanced · Clear", bg: "#0C2028", sidebar: "#102C35", surface: "#1B3B44", primary: "#81D4DC", accent: "#A7E0C1", text: "#E8FAFA", muted: "#A5C7CB", onPrimary: "#082A2D" }),
    palette({ id: "nostalgia", name: "Nostalgia", vibe: "Vintage · Faded · Familiar", bg: "#292027", sidebar: "#342933", surface: "#493740", primary: "#DEAB9D", accent: "#BEA2C6", text: "#FFF0E9", muted: "#C5ABB4", onPrimary: "#36202A" }),
    palette({ id: "melancholy", name: "Melancholy", vibe: "Rainy · Thoughtful · Lonely", bg: "#101722", sidebar: "#192331", surface: "#253344", primary: "#85A9D1", accent: "#A6A2D9", text: "#EAF0FA", muted: "#9DAEC4", onPrimary: "#142136" }),
    palette({ id: "euphoria", name: "Euphoria", vibe: "Radiant · Exciting · Alive", bg: "#210F24", sidebar: "#2D1531", surface: "#421E40", primary: "#FF8F75", accent: "#FFD077", text: "#FFF0F5", muted: "#D6AFC7", onPrimary: "#361321" }),
    palette({ id: "mystery", name: "Mystery", vibe: "Enigmatic · Magical · Deep", bg: "#11101E", sidebar: "#1B1930", surface: "#292541", primary: "#A68CFA", accent: "#74C7C2", text: "#F1EEFF", muted: "#AEA7CB", onPrimary: "#21163D" }),
    palette({ id: "obsession", name: "Obsession", vibe: "Dramatic · Crimson · Bold", bg: "#120B0E", sidebar: "#211116", surface: "#371B24", primary: "#ED5263", accent: "#D3A07E", text: "#FFF0EF", muted: "#BE9DA4", onPrimary: "#290B12" }),
    palette({ id: "telegram-light", name: "Telegram Light", app: "Telegram", mode: "Light", vibe: "Light", bg: "#FFFFFF", sidebar: "#F1F3F5", chat: "#E9EEF3", surface: "#FFFFFF", primary: "#3390EC", brand: "#2AABEE", accent: "#2AABEE", incoming: "#FFFFFF", outgoing: "#EEFFDE", text: "#182533", muted: "#708499", bubbleText: "#182533", onPrimary: "#FFFFFF" }),
    palette({ id: "telegram-dark", name: "Telegram Dark", app: "Telegram", mode: "Dark", vibe: "Dark", bg: "#17212B", sidebar: "#17212B", chat: "#0E1621", surface: "#242F3D", primary: "#5288C1", brand: "#2AABEE", accent: "#2AABEE", incoming: "#182533", outgoing: "#2B5278", text: "#FFFFFF", muted: "#9BAAB9", bubbleText: "#FFFFFF", onPrimary: "#FFFFFF" }),
    palette({ id: "whatsapp-light", name: "WhatsApp Light", app: "WhatsApp", mode: "Light", vibe: "Light", bg: "#FFFFFF", sidebar: "#F0F2F5", chat: "#ECE5DD", surface: "#FFFFFF", primary: "#075E54", brand: "#25D366", accent: "#25D366", incoming: "#FFFFFF", outgoing: "#DCF8C6", text: "#111B21", muted: "#667781", bubbleText: "#111B21", onPrimary: "#FFFFFF" }),
    palette({ id: "whatsapp-dark", name: "WhatsApp Dark", app: "WhatsApp", mode: "Dark", vibe: "Dark", bg: "#111B21", sidebar: "#202C33", chat: "#0B141A", surface: "#202C33", primary: "#25D366", brand: "#25D366", accent: "#25D366", incoming: "#202C33", outgoing: "#005C4B", text: "#E9EDEF", muted: "#8696A0", bubbleText: "#E9EDEF", onPrimary: "#002719" }),
  ]);

  const paletteById = new Map(palettes.map((entry) => [entry.id, entry]));
  const systemFollowing = Object.freeze({ telegram: "Telegram", whatsapp: "WhatsApp" });

  // Ids that earlier releases stored; they keep working after an upgrade.
  const legacy = Object.freeze({
    light: "romance",
    dark: "mystery",
    midnight: "mystery",
    "vs-dark": "mystery",
    galaxy: "mystery",
    forest: "cozy",
    ocean: "serenity",
  });
  const legacyClasses = Object.freeze(["dark", "midnight", "forest", "ocean", "vs-dark", "galaxy"]);

  const choices = Object.freeze([
    ...Object.keys(systemFollowing).map((id) =>
      Object.freeze({
        ...paletteById.get(`${id}-light`),
        id,
        name: systemFollowing[id],
        vibe: "Follows system appearance",
      }),
    ),
    ...palettes,
  ]);

  // The two Telegram palettes are hand-tuned rather than derived.
  const telegramRoles = Object.freeze({
    "telegram-light": Object.freeze({
      canvas: "#f5f7fa", chat: "#e9eef3", surface: "#ffffff", sidebar: "#f1f4f7", raised: "#ffffff",
      hover: "#e7edf3", text: "#182b3b", muted: "#586c7d", line: "#dce4eb", control: "#7f94a5",
      action: "#0866a6", actionHover: "#07588e", onAction: "#ffffff", brand: "#2aabee",
      selected: "#deedf9", selectedText: "#075d98", incoming: "#ffffff", outgoing: "#eeffde",
      bubbleText: "#182b3b", ownBubbleText: "#182b3b", clock: "#176b43", streak: "#795000",
      streakBg: "#fff2d2", danger: "#b02d31", dangerBg: "#fff0f0",
    }),
    "telegram-dark": Object.freeze({
      canvas: "#17212b", chat: "#0e1621", surface: "#1e2c3a", sidebar: "#17212b", raised: "#233344",
      hover: "#2b3d4e", text: "#f0f5fa", muted: "#a6b8c9", line: "#334555", control: "#6b849b",
      action: "#78baf0", actionHover: "#9acef7", onAction: "#102c43", brand: "#59b3e8",
      selected: "#263f55", selectedText: "#b0d9fa", incoming: "#182533", outgoing: "#2b5278",
      bubbleText: "#f4f8fc", ownBubbleText: "#f4f8fc", clock: "#8cdbac", streak: "#f0d18b",
      streakBg: "#3b3222", danger: "#ffb4b4", dangerBg: "#472b32",
    }),
  });

  const pickerGlyphs = Object.freeze({
    warmth: "M12 22c-5 0-8-3-8-7 0-4 3-6 5-8 0 3 2 4 2 4 3-3 3-6 3-9 5 4 6 9 6 13 0 4-3 7-8 7Z",
    lust: "M3 12c4-1 6-6 9-3 3-3 5 2 9 3-3 5-6 7-9 7s-6-2-9-7Zm0 0c7 2 11 2 18 0",
    romance: "M12 21 4 13C-1 7 6 2 12 8c6-6 13-1 8 5Z",
    cozy: "M3 11 12 4l9 7M5 10v10h14V10M9 20v-6h6v6",
    serenity: "M2 9c3 0 4-3 7-3s4 3 7 3 4-3 6-3M2 15c3 0 4-3 7-3s4 3 7 3 4-3 6-3M2 21c3 0 4-3 7-3s4 3 7 3 4-3 6-3",
    nostalgia: "M5 5h14v14H5zM8 14l3-3 3 3 2-2 3 3M8 8h1",
    melancholy: "M3 12a4 4 0 0 1 4-4 5 5 0 0 1 9-1 4 4 0 1 1 1 8H7a4 4 0 0 1-4-3Zm6 6-1 3m5-3-1 3m5-3-1 3",
    euphoria: "m12 2 2 7 7 3-7 2-2 8-2-8-7-2 7-3ZM19 3v4m-2-2h4",
    mystery: "M15 3a9 9 0 1 0 6 14A10 10 0 0 1 15 3ZM5 3v4M3 5h4",
    obsession: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18Zm0 5a4 4 0 1 0 0 8 4 4 0 0 0 0-8Zm0 4h.01",
    telegram: "m2 10 19-7-4 18-6-5-3 3 1-6 8-7-10 6Z",
    "telegram-light": "m2 10 15-6-3 14-5-4-2 2 1-4 6-5-8 5Zm17 10h3m-1.5-1.5v3",
    "telegram-dark": "m2 10 15-6-3 14-5-4-2 2 1-4 6-5-8 5Zm17 9a2 2 0 1 0 3 2 2 2 0 0 1-3-2Z",
    whatsapp: "M20 10a8 8 0 1 0-15 4l-2 6 6-2a8 8 0 0 0 11-8Zm-11-3c0 4 2 6 6 6",
    "whatsapp-light": "M17 10a7 7 0 1 0-13 3l-1 5 5-1a7 7 0 0 0 9-7ZM8 7c0 3 2 5 5 5m6 8h3m-1.5-1.5v3",
    "whatsapp-dark": "M17 10a7 7 0 1 0-13 3l-1 5 5-1a7 7 0 0 0 9-7ZM8 7c0 3 2 5 5 5m6 7a2 2 0 1 0 3 2 2 2 0 0 1-3-2Z",
  });

  const FONT = "'Outfit', 'Segoe UI', system-ui, var(--font-emoji, 'Segoe UI Emoji'), sans-serif";
  const FONT_MIXED =
    "'Outfit', 'Segoe UI', system-ui, 'Vazirmatn', 'Noto Naskh Arabic', Tahoma, var(--font-emoji, 'Segoe UI Emoji'), sans-serif";
  const INVERT = "brightness(0) invert(1)";
  const DARKEN = "brightness(0)";
  const DARK_QUERY = "(prefers-color-scheme: dark)";

  // --- colour arithmetic -------------------------------------------------------------------

  function channels(color) {
    const value = parseInt(color.slice(1, 7), 16);
    return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
  }

  function hexByte(value) {
    return value.toString(16).padStart(2, "0");
  }

  function mix(foreground, background, amount) {
    const front = channels(foreground);
    const back = channels(background);
    return `#${front.map((c, i) => hexByte(Math.round(c * amount + back[i] * (1 - amount)))).join("")}`;
  }

  function luminance(color) {
    const [red, green, blue] = channels(color).map((c) => {
      const x = c / 255;
      return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue;
  }

  function contrast(a, b) {
    const first = luminance(a);
    const second = luminance(b);
    return (Math.max(first, second) + 0.05) / (Math.min(first, second) + 0.05);
  }

  function lightColor(color) {
    return luminance(color) > 0.5;
  }

  // Moves `seed` toward black or white, whichever needs the smaller step, until it reaches
  // `minimum` contrast against every background.
  function readable(seed, backgrounds, minimum = 4.5) {
    const passes = (color) => backgrounds.every((background) => contrast(color, background) >= minimum);
    if (passes(seed)) return seed;
    let best = null;
    let bestUpper = Infinity;
    for (const endpoint of ["#000000", "#ffffff"]) {
      if (!passes(endpoint)) continue;
      let lower = 0;
      let upper = 1;
      let candidate = endpoint;
      for (let step = 0; step < 16; step += 1) {
        const amount = (lower + upper) / 2;
        const color = mix(endpoint, seed, amount);
        if (passes(color)) {
          upper = amount;
          candidate = color;
        } else {
          lower = amount;
        }
      }
      if (best === null || upper < bestUpper) {
        best = candidate;
        bestUpper = upper;
      }
    }
    if (best === null) throw new RangeError("Theme backgrounds require separate foreground tokens.");
    return best;
  }

  // --- palettes to properties --------------------------------------------------------------

  function isLight(entry) {
    return entry.mode === "Light" || entry.id === "romance";
  }

  function deriveRoles(entry, light) {
    const canvas = entry.bg;
    const sidebar = entry.sidebar;
    const surface = entry.surface;
    const chat = entry.chat || canvas;
    const incoming = entry.incoming || surface;
    const outgoing = entry.outgoing || entry.primary;
    const raised = light ? surface : mix(entry.text, surface, 0.045);
    const hover = mix(entry.primary, surface, 0.09);
    const selected = mix(entry.primary, sidebar, 0.22);
    const surfaces = [canvas, sidebar, surface, chat, raised, hover, selected, incoming];

    const text = readable(entry.text, surfaces);
    const muted = readable(entry.muted, surfaces);
    const action = readable(entry.primary, [entry.onPrimary]);
    const streakBg = light ? mix("#d99b10", surface, 0.12) : mix("#d3a448", surface, 0.16);
    const dangerBg = light ? mix("#b02d31", surface, 0.065) : mix("#ffb4b4", surface, 0.1);
    const clockSeed = light ? "#176b43" : "#8cdbac";

    return {
      canvas,
      chat,
      surface,
      sidebar,
      raised,
      hover,
      text,
      muted,
      line: mix(entry.muted, surface, light ? 0.25 : 0.23),
      control: readable(entry.muted, [canvas, surface, raised], 3),
      action,
      actionHover: readable(mix(entry.text, action, 0.1), [entry.onPrimary]),
      onAction: entry.onPrimary,
      brand: entry.brand || entry.accent,
      selected,
      selectedText: readable(entry.primary, surfaces),
      incoming,
      outgoing,
      bubbleText: readable(entry.bubbleText || text, [incoming]),
      ownBubbleText: readable(entry.bubbleText || entry.onPrimary, [outgoing]),
      clock: readable(clockSeed, [...surfaces, mix(clockSeed, surface, 0.09), mix(clockSeed, sidebar, 0.09)]),
      streak: readable(light ? "#795000" : "#f0d18b", [...surfaces, streakBg]),
      streakBg,
      danger: readable(light ? "#b02d31" : "#ffb4b4", [...surfaces, dangerBg]),
      dangerBg,
    };
  }

  function semanticTokens(entry) {
    const light = isLight(entry);
    const roles = telegramRoles[entry.id] || deriveRoles(entry, light);
    const bubbleMuted = readable(mix(roles.bubbleText, roles.incoming, 0.73), [roles.incoming]);
    const ownBubbleMuted = readable(mix(roles.ownBubbleText, roles.outgoing, 0.73), [roles.outgoing]);
    const link = readable(entry.primary, [roles.incoming]);
    const ownLink = readable(entry.primary, [roles.outgoing]);
    const shadow = light ? "0 4px 16px #233b5010" : "0 4px 16px #00000024";
    const shadowLg = light
      ? "0 18px 60px #172e4329, 0 3px 12px #172e4310"
      : "0 18px 60px #00000066, 0 3px 12px #00000033";

    return {
      "--bg-primary": roles.canvas,
      "--bg-secondary": roles.surface,
      "--bg-sidebar": roles.sidebar,
      "--bg-chat": roles.chat,
      "--bg-raised": roles.raised,
      "--bg-hover": roles.hover,
      "--border-color": roles.line,
      "--control-border": roles.control,
      "--text-primary": roles.text,
      "--text-secondary": roles.muted,
      "--text-muted": roles.muted,
      "--accent-color": roles.action,
      "--accent-hover": roles.actionHover,
      "--accent-secondary": roles.brand,
      "--on-primary": roles.onAction,
      "--selected-bg": roles.selected,
      "--selected-text": roles.selectedText,
      "--icon-filter": light ? DARKEN : INVERT,
      "--primary-icon-filter": lightColor(roles.onAction) ? INVERT : DARKEN,
      "--message-bg": roles.incoming,
      "--message-own-bg": roles.outgoing,
      "--message-own-text": roles.ownBubbleText,
      "--message-text": roles.bubbleText,
      "--message-muted": bubbleMuted,
      "--message-own-muted": ownBubbleMuted,
      "--message-link-color": link,
      "--message-link-hover-color": roles.bubbleText,
      "--message-own-link-color": ownLink,
      "--message-own-link-hover-color": roles.ownBubbleText,
      "--bubble-icon-filter": lightColor(roles.ownBubbleText) ? INVERT : DARKEN,
      "--danger": roles.danger,
      "--danger-bg": roles.dangerBg,
      "--on-danger": roles.danger,
      "--success": roles.clock,
      "--clock-color": roles.clock,
      "--warning": roles.streak,
      "--streak-color": roles.streak,
      "--streak-bg": roles.streakBg,
      "--shadow": shadow,
      "--shadow-lg": shadowLg,
      "--backdrop": light ? "#14233359" : "#040a12a6",
      "--font": FONT,
      "--font-mixed": FONT_MIXED,
      "--radius-sm": "8px",
      "--radius-md": "12px",
      "--radius-lg": "16px",
      "--radius-xl": "20px",
      "--bg": roles.canvas,
      "--bg2": roles.surface,
      "--bg3": roles.sidebar,
      "--text": roles.text,
      "--muted": roles.muted,
      "--accent": roles.action,
      "--accent2": roles.brand,
      "--border": roles.line,
      "--admin-sidebar-bg": roles.sidebar,
      "--admin-topbar-bg": roles.sidebar,
      "--admin-panel-bg": roles.surface,
      "--admin-control-bg": roles.surface,
      "--admin-panel-strong": roles.sidebar,
    };
  }

  // --- ids ---------------------------------------------------------------------------------

  function isValidId(id) {
    return typeof id === "string" && (Object.prototype.hasOwnProperty.call(systemFollowing, id) || paletteById.has(id));
  }

  function normalize(id) {
    const mapped = typeof id === "string" && Object.prototype.hasOwnProperty.call(legacy, id) ? legacy[id] : id;
    return isValidId(mapped) ? mapped : "telegram";
  }

  function resolve(id, dark = false) {
    const preference = normalize(id);
    if (Object.prototype.hasOwnProperty.call(systemFollowing, preference)) {
      return paletteById.get(`${preference}${dark ? "-dark" : "-light"}`);
    }
    return paletteById.get(preference);
  }

  // --- documents ---------------------------------------------------------------------------

  function mediaList(win) {
    return win && typeof win.matchMedia === "function" ? win.matchMedia(DARK_QUERY) : null;
  }

  function systemIsDark(root) {
    const doc = root && root.ownerDocument;
    const media = mediaList(doc && doc.defaultView);
    return Boolean(media && media.matches);
  }

  function themeNode(node, preference, entry) {
    node.classList.remove(...legacyClasses);
    node.setAttribute("data-theme", entry.id);
    node.setAttribute("data-theme-preference", preference);
    const tokens = semanticTokens(entry);
    for (const name of Object.keys(tokens)) node.style.setProperty(name, tokens[name]);
    node.style.setProperty("color-scheme", isLight(entry) ? "light" : "dark");
  }

  function apply(id, root, body, dark) {
    const preference = normalize(id);
    const entry = resolve(preference, dark === undefined ? systemIsDark(root) : Boolean(dark));
    for (const node of [root, body]) {
      if (node) themeNode(node, preference, entry);
    }
    if (root && root.hasAttribute("data-admin-theme")) root.setAttribute("data-admin-theme", entry.id);
    return preference;
  }

  function claimedUserId(token) {
    try {
      const parts = token.split(".");
      if (parts.length < 2) return "";
      const base64 = parts[1].replace(/=+$/, "").replace(/-/g, "+").replace(/_/g, "/");
      const padded = base64 + "=".repeat((4 - (base64.length % 4)) % 4);
      const claims = JSON.parse(atob(padded));
      const claimed = claims.userId || claims.id || claims._id || claims.sub;
      return claimed ? String(claimed) : "";
    } catch {
      return "";
    }
  }

  // The dashboard keeps one appearance per signed-in user; a user record left behind by someone
  // else (its id differs from the token's) must not leak their theme.
  function dashboardPreference(win) {
    let store = win.localStorage;
    let token = store.getItem("token");
    if (!token) {
      store = win.sessionStorage;
      token = store.getItem("token");
    }
    if (!token) return "telegram";
    const userText = store.getItem("user");
    const user = userText ? JSON.parse(userText) : {};
    const rawId = user.id || user._id;
    const userId = rawId ? String(rawId) : "";
    if (!userId) return "telegram";
    const claimed = claimedUserId(token);
    if (claimed && claimed !== userId) return "telegram";
    const recordText = win.localStorage.getItem(`quorvalen:appearance:${userId}`);
    const record = recordText === null ? null : JSON.parse(recordText);
    if (record && typeof record === "object" && record.userId === userId && typeof record.theme === "string") {
      return record.theme;
    }
    return "telegram";
  }

  function boot(win) {
    if (!win || !win.document) return;
    const doc = win.document;
    const root = doc.documentElement;
    const media = mediaList(win);
    const pinned = (root && root.getAttribute("data-theme-default")) || "";
    const path = win.location ? win.location.pathname : "";
    const dashboard = path === "/dashboard" || path === "/dashboard/";

    const lookup = () => {
      if (pinned) return pinned;
      try {
        return dashboard ? dashboardPreference(win) : win.localStorage.getItem("theme");
      } catch {
        return "telegram";
      }
    };
    const isDark = () => Boolean(media && media.matches);
    const application = () => apply(lookup(), root, doc.body, isDark());

    application();
    if (!doc.body) doc.addEventListener("DOMContentLoaded", application, { once: true });

    if (!pinned && !dashboard) {
      win.addEventListener("storage", (event) => {
        if (event.key === "theme") application();
      });
    }

    if (media) {
      const onChange = () => apply(root.getAttribute("data-theme-preference"), root, doc.body, isDark());
      if (typeof media.addEventListener === "function") media.addEventListener("change", onChange);
      else if (typeof media.addListener === "function") media.addListener(onChange);
    }
  }

  // Serialises saves so a slow earlier save can never overwrite a later choice.
  function createSaver(send) {
    let chain = Promise.resolve();
    return function save(id) {
      const result = chain.then(() => send(id));
      chain = result.then(
        () => undefined,
        () => undefined,
      );
      return result;
    };
  }

  function pickerIcon(id) {
    return (
      '<svg class="theme-picker-glyph" aria-hidden="true" focusable="false" viewBox="0 0 24 24" fill="none" ' +
      'stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">' +
      `<path d="${pickerGlyphs[normalize(id)]}"/></svg>`
    );
  }

  const QuorvalenThemes = Object.freeze({
    palettes,
    choices,
    normalize,
    resolve,
    semanticTokens,
    apply,
    boot,
    createSaver,
    pickerIcon,
  });

  if (typeof module === "object" && module !== null && module.exports) {
    module.exports = QuorvalenThemes;
    return;
  }
  const win = typeof window === "undefined" ? undefined : window;
  (win || globalObject).QuorvalenThemes = QuorvalenThemes;
  boot(win);
})(typeof globalThis === "undefined" ? this : globalThis);
