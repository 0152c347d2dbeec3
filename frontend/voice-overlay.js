// Renderer of the voice overlay window. It only draws what the native side sends: it never talks
// back, never decides whether the overlay may show, and stays empty without a native connection.
// No imports or exports, so the same file also runs as a classic script (the page tests load it so).

const STATE_EVENT = "voice-overlay:state";
const SNAPSHOT_COMMAND = "voice_overlay_snapshot";

const SILENT_HOLD_MS = 4000;
const MAX_AVATAR_LENGTH = 32768;
const MAX_PARTICIPANTS = 256;
const MAX_ID_LENGTH = 256;
const MAX_NAME_CODE_POINTS = 120;
const MAX_AVATAR_PIXELS = 2048;
const MAX_REVISION = 18446744073709551615n;
const AVATAR_PIXELS = { small: 32, medium: 40, large: 56 };
const AVATAR_SIZES = Object.keys(AVATAR_PIXELS);
const DISPLAY_NAMES = ["always", "speaking", "never"];
const DISPLAY_USERS = ["always", "speaking", "active"];
const FALLBACK_NAME = "Participant";
const SVG_NS = "http://www.w3.org/2000/svg";

const MUTED_ICON = [
  "M3 3l18 18",
  "M9 9v3a3 3 0 0 0 5.1 2.1M15 9.3V5a3 3 0 0 0-5.9-.6",
  "M17 16.95A7 7 0 0 1 5 12v-1m14 1v1a7 7 0 0 1-.1 1.2",
  "M12 19v3",
];
const DEAFENED_ICON = [
  "M3 14v-2a9 9 0 0 1 18 0v2",
  "M18 13h1a2 2 0 0 1 2 2v1a2 2 0 0 1-2 2h-1zM6 13H5a2 2 0 0 0-2 2v1a2 2 0 0 0 2 2h1z",
  "M3 3l18 18",
];

const REVISION_TEXT = /^(?:0|[1-9][0-9]{0,19})$/;
const AVATAR_TEXT = /^data:image\/(?:png|jpeg|webp);base64,[A-Za-z0-9+/]+={0,2}$/;

const root = document.getElementById("voiceOverlay");
const list = document.getElementById("participants");
const overflow = document.getElementById("overflow");
const overflowCount = document.getElementById("overflowCount");
const overflowStatus = document.getElementById("overflowStatus");

const rows = new Map();
let revision = null;
let enabled = false;
let visible = false;
let settings = {
  position: { x: 0, y: 0 },
  opacity: 100,
  avatarSize: "medium",
  displayNames: "always",
  displayUsers: "active",
  maxUsers: 25,
};
let expirationTimer = null;
let unlisten = null;
let disposed = false;

function isObject(value) {
  return typeof value === "object" && value !== null;
}

function isIntegerIn(value, low, high) {
  return Number.isInteger(value) && value >= low && value <= high;
}

function appearance(value) {
  if (!isObject(value) || !isObject(value.position)) return null;
  const { position, opacity, avatarSize, displayNames, displayUsers, maxUsers } = value;
  if (!isIntegerIn(position.x, 0, 1000) || !isIntegerIn(position.y, 0, 1000)) return null;
  if (!isIntegerIn(opacity, 20, 100) || !isIntegerIn(maxUsers, 1, 25)) return null;
  if (!AVATAR_SIZES.includes(avatarSize)) return null;
  if (!DISPLAY_NAMES.includes(displayNames) || !DISPLAY_USERS.includes(displayUsers)) return null;
  return { position: { x: position.x, y: position.y }, opacity, avatarSize, displayNames, displayUsers, maxUsers };
}

// The native side counts in unsigned 64 bits; a decimal text keeps that whole range.
function parseRevision(value) {
  if (typeof value === "number") {
    return Number.isSafeInteger(value) && value >= 0 ? BigInt(value) : null;
  }
  if (typeof value === "string" && REVISION_TEXT.test(value)) {
    const parsed = BigInt(value);
    return parsed <= MAX_REVISION ? parsed : null;
  }
  return null;
}

function codePointCount(text) {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

function boundedAvatar(value) {
  if (typeof value !== "string" || value.length > MAX_AVATAR_LENGTH) return null;
  const comma = value.indexOf(",");
  if (comma < 0 || (value.length - comma - 1) % 4 !== 0) return null;
  return AVATAR_TEXT.test(value) ? value : null;
}

function isValidParticipant(participant, seenIds) {
  if (!isObject(participant)) return false;
  const { id, name } = participant;
  if (typeof id !== "string" || id.length < 1 || id.length > MAX_ID_LENGTH || seenIds.has(id)) return false;
  seenIds.add(id);
  if (typeof name !== "string" || codePointCount(name) > MAX_NAME_CODE_POINTS) return false;
  if (!Object.hasOwn(participant, "avatar")) return false;
  if (participant.avatar !== null && typeof participant.avatar !== "string") return false;
  return [participant.speaking, participant.muted, participant.deafened].every((flag) => typeof flag === "boolean");
}

function acceptSnapshot(snapshot) {
  if (disposed || !isObject(snapshot)) return;
  const nextRevision = parseRevision(snapshot.revision);
  if (nextRevision === null || (revision !== null && nextRevision <= revision)) return;
  if (typeof snapshot.enabled !== "boolean" || typeof snapshot.visible !== "boolean") return;
  const participants = snapshot.participants;
  if (!Array.isArray(participants) || participants.length > MAX_PARTICIPANTS) return;
  const nextSettings = appearance(snapshot.settings);
  if (nextSettings === null) return;
  const ids = new Set();
  for (let index = 0; index < participants.length; index += 1) {
    if (!isValidParticipant(participants[index], ids)) return;
  }

  revision = nextRevision;
  enabled = snapshot.enabled;
  visible = snapshot.visible;
  settings = nextSettings;
  const now = performance.now();

  for (const [id, row] of rows) {
    if (ids.has(id)) continue;
    row.image.removeAttribute("src");
    row.element.remove();
    rows.delete(id);
  }
  for (const participant of participants) {
    let row = rows.get(participant.id);
    const isNew = row === undefined;
    if (isNew) {
      row = createRow(participant.id);
      rows.set(participant.id, row);
    }
    updateRow(row, participant, now, isNew);
  }
  renderRows();
}

function createStatusIcon(paths) {
  const icon = document.createElementNS(SVG_NS, "svg");
  icon.setAttribute("viewBox", "0 0 24 24");
  icon.setAttribute("aria-hidden", "true");
  icon.setAttribute("class", "status-icon");
  for (const data of paths) {
    const path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("d", data);
    icon.append(path);
  }
  return icon;
}

function showInitials(row) {
  row.image.hidden = true;
  row.initials.hidden = false;
}

function createRow(id) {
  const element = document.createElement("li");
  element.className = "participant";
  element.hidden = true;

  const avatar = document.createElement("span");
  avatar.className = "avatar";
  avatar.setAttribute("aria-hidden", "true");
  const initials = document.createElement("span");
  initials.className = "avatar-initials";
  const image = document.createElement("img");
  image.className = "avatar-image";
  image.setAttribute("alt", "");
  image.setAttribute("draggable", "false");
  image.setAttribute("decoding", "async");
  image.hidden = true;
  avatar.append(initials, image);

  const name = document.createElement("span");
  name.className = "participant-name";
  name.setAttribute("dir", "auto");

  const status = document.createElement("span");
  status.className = "participant-status";
  const mutedIcon = createStatusIcon(MUTED_ICON);
  const deafenedIcon = createStatusIcon(DEAFENED_ICON);
  status.append(mutedIcon, deafenedIcon);

  element.append(avatar, name, status);
  list.append(element);

  const row = {
    id,
    element,
    name,
    initials,
    image,
    status,
    mutedIcon,
    deafenedIcon,
    avatar: null,
    speaking: false,
    muted: false,
    deafened: false,
    hasSpoken: false,
    idleUntil: 0,
  };

  image.addEventListener("load", () => {
    if (!image.getAttribute("src")) return;
    const usable =
      isIntegerIn(image.naturalWidth, 1, MAX_AVATAR_PIXELS) && isIntegerIn(image.naturalHeight, 1, MAX_AVATAR_PIXELS);
    if (usable) {
      image.hidden = false;
      initials.hidden = true;
    } else {
      showInitials(row);
      image.removeAttribute("src");
    }
  });
  image.addEventListener("error", () => {
    showInitials(row);
    image.removeAttribute("src");
  });
  return row;
}

function updateRow(row, participant, now, isNew) {
  const blocked = participant.muted || participant.deafened;
  const speaking = participant.speaking && !blocked;
  const wasImportant = row.speaking || row.muted || row.deafened;
  if (!speaking && (row.speaking || (!blocked && (isNew || wasImportant)))) {
    row.idleUntil = now + SILENT_HOLD_MS;
  }
  if (speaking) row.hasSpoken = true;
  row.speaking = speaking;
  row.muted = participant.muted;
  row.deafened = participant.deafened;

  const shownName = participant.name.trim() || FALLBACK_NAME;
  if (row.name.textContent !== shownName) {
    row.name.textContent = shownName;
    row.initials.textContent = Array.from(shownName).slice(0, 2).join("").toLocaleUpperCase();
  }

  const avatar = boundedAvatar(participant.avatar);
  if (avatar !== row.avatar) {
    row.avatar = avatar;
    showInitials(row);
    if (avatar === null) row.image.removeAttribute("src");
    else row.image.src = avatar;
  }

  row.element.classList.toggle("is-speaking", speaking);
  row.element.classList.toggle("is-blocked", blocked);
  applyAppearance(row);
  row.mutedIcon.toggleAttribute("hidden", !(row.muted && !row.deafened));
  row.deafenedIcon.toggleAttribute("hidden", !row.deafened);
  row.status.hidden = !blocked;

  const label = [shownName];
  if (speaking) label.push("Speaking");
  if (row.muted) label.push("Microphone muted");
  if (row.deafened) label.push("Deafened");
  const accessibleName = label.join(", ");
  if (row.element.getAttribute("aria-label") !== accessibleName) row.element.setAttribute("aria-label", accessibleName);
}

function rowImportant(row) {
  return row.speaking || (settings.displayUsers === "active" && (row.muted || row.deafened));
}

function rowFading(row, now) {
  return row.idleUntil > now && (settings.displayUsers !== "speaking" || row.hasSpoken);
}

function applyAppearance(row) {
  const names = settings.displayNames;
  row.name.hidden = names === "never" || (names === "speaking" && !row.speaking);
  row.element.classList.toggle("is-idle", settings.displayUsers !== "always" && !rowImportant(row));
}

function viewportSize() {
  return { width: window.innerWidth, height: window.innerHeight };
}

function layoutInset() {
  const { width, height } = viewportSize();
  return Math.min(16, Math.max(2, 0.02 * Math.min(width, height)));
}

function pixels(value) {
  const parsed = Number.parseFloat(value);
  return Number.isFinite(parsed) ? parsed : 0;
}

function setOverflow(candidates, limit) {
  let speaking = 0;
  let blocked = 0;
  for (let index = limit; index < candidates.length; index += 1) {
    const row = candidates[index];
    if (row.speaking) speaking += 1;
    if (row.muted || row.deafened) blocked += 1;
  }
  const hidden = candidates.length - limit;
  const count = `+${hidden} more ${hidden === 1 ? "participant" : "participants"}`;
  const parts = [];
  if (speaking > 0) parts.push(`${speaking} speaking`);
  if (blocked > 0) parts.push(`${blocked} muted/deafened`);
  const status = parts.join(" \u00b7 ");
  if (overflowCount.textContent !== count) overflowCount.textContent = count;
  if (overflowStatus.textContent !== status) overflowStatus.textContent = status;
  overflowStatus.hidden = parts.length === 0;
}

// The largest number of rows, at most `limit`, that fit in `space` pixels.
function rowsThatFit(limit, space, step) {
  if (step <= 0) return space >= 0 ? limit : 0;
  return Math.max(0, Math.min(limit, Math.floor(space / step)));
}

function fitRows(candidates) {
  const rowHeight = candidates[0].element.getBoundingClientRect().height;
  const gap = pixels(getComputedStyle(list).rowGap);
  const available = Math.max(0, viewportSize().height - 2 * layoutInset());
  const step = rowHeight + gap;
  let limit = Math.min(candidates.length, settings.maxUsers);
  if (limit === candidates.length && limit * step - gap <= available) return limit;

  overflow.hidden = false;
  setOverflow(candidates, 0);
  const margin = pixels(getComputedStyle(overflow).marginTop);
  const overflowHeight = () => overflow.getBoundingClientRect().height;
  limit = rowsThatFit(limit, available - overflowHeight() - margin + gap, step);
  setOverflow(candidates, limit);
  // A wrapped overflow text grows taller; give up rows until it fits in the window.
  while (limit > 0 && limit * step - gap + overflowHeight() + margin > available) {
    limit -= 1;
    setOverflow(candidates, limit);
  }
  return limit;
}

function showRows(candidates, limit) {
  for (let index = 0; index < candidates.length; index += 1) {
    candidates[index].element.hidden = index >= limit;
  }
  let anchor = list.firstElementChild;
  for (let index = 0; index < limit; index += 1) {
    const element = candidates[index].element;
    if (element === anchor) anchor = anchor.nextElementSibling;
    else list.insertBefore(element, anchor);
  }
}

function placeRoot() {
  const inset = layoutInset();
  const { width, height } = viewportSize();
  const box = root.getBoundingClientRect();
  const left = inset + (Math.max(0, width - 2 * inset - box.width) * settings.position.x) / 1000;
  const top = inset + (Math.max(0, height - 2 * inset - box.height) * settings.position.y) / 1000;
  root.style.left = `${left}px`;
  root.style.top = `${top}px`;
}

function renderRows() {
  if (expirationTimer !== null) {
    clearTimeout(expirationTimer);
    expirationTimer = null;
  }
  if (!enabled || !visible || disposed) {
    root.hidden = true;
    return;
  }
  root.hidden = false;
  root.style.opacity = String(settings.opacity / 100);
  root.style.setProperty("--avatar-size", `${AVATAR_PIXELS[settings.avatarSize]}px`);

  const now = performance.now();
  const showAll = settings.displayUsers === "always";
  const important = [];
  const others = [];
  let nextExpiry = null;
  for (const row of rows.values()) {
    applyAppearance(row);
    const isImportant = rowImportant(row);
    const fading = rowFading(row, now);
    if (showAll || isImportant || fading) (isImportant ? important : others).push(row);
    else row.element.hidden = true;
    if (!showAll && fading && !isImportant && (nextExpiry === null || row.idleUntil < nextExpiry)) {
      nextExpiry = row.idleUntil;
    }
  }
  const candidates = important.concat(others);

  overflow.hidden = true;
  if (candidates.length > 0) {
    candidates[0].element.hidden = false;
    showRows(candidates, fitRows(candidates));
  }
  placeRoot();

  if (nextExpiry !== null) {
    expirationTimer = setTimeout(renderRows, Math.max(1, Math.ceil(nextExpiry - now)));
  }
}

const viewportEvents = window.visualViewport ?? null;

function dispose() {
  disposed = true;
  root.hidden = true;
  if (expirationTimer !== null) {
    clearTimeout(expirationTimer);
    expirationTimer = null;
  }
  window.removeEventListener("resize", renderRows);
  viewportEvents?.removeEventListener("resize", renderRows);
  endSubscription();
}

function endSubscription() {
  const stop = unlisten;
  unlisten = null;
  if (typeof stop !== "function") return;
  try {
    Promise.resolve(stop()).catch(() => {});
  } catch {
    // The page is going away; a failed unsubscribe changes nothing for it.
  }
}

async function start() {
  const shell = window.QuorvalenShell;
  const events = shell?.event;
  const core = shell?.core;
  if (typeof events?.listen !== "function" || typeof core?.invoke !== "function") return;

  window.addEventListener("resize", renderRows);
  viewportEvents?.addEventListener("resize", renderRows);
  window.addEventListener("pagehide", dispose, { once: true });

  try {
    // Subscribe before asking, so that a newer event wins over a late initial snapshot.
    const stop = await events.listen(STATE_EVENT, (event) => acceptSnapshot(event?.payload));
    unlisten = stop;
    if (disposed) {
      endSubscription();
      return;
    }
    acceptSnapshot(await core.invoke(SNAPSHOT_COMMAND));
  } catch {
    if (revision === null) root.hidden = true;
  }
}

start();
