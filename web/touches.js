// What a key typed into a terminal sends to the agent's pseudo-terminal.

const ESC = "\x1b";
const simples = {
  Enter: "\r",
  Backspace: "\x7f",
  Tab: "\t",
  Escape: ESC,
  ArrowUp: ESC + "[A",
  ArrowDown: ESC + "[B",
  ArrowRight: ESC + "[C",
  ArrowLeft: ESC + "[D",
  Home: ESC + "[H",
  End: ESC + "[F",
  Delete: ESC + "[3~",
  Insert: ESC + "[2~",
  PageUp: ESC + "[5~",
  PageDown: ESC + "[6~",
};

// Ctrl+K, Ctrl+, and Ctrl+V belong to the page (palette, settings, paste).
export function toucheDeLaPage(e) {
  return e.ctrlKey && !e.altKey && ["k", "K", ",", "v", "V"].includes(e.key);
}

// The bytes for a keydown event ({key, ctrlKey, altKey, shiftKey, metaKey}),
// or null when the key sends nothing.
export function octetsTouche(e) {
  const { key } = e;
  if (key === "Enter" && (e.shiftKey || e.altKey)) return ESC + "\r";
  if (key === "Tab" && e.shiftKey) return ESC + "[Z";
  if (Object.hasOwn(simples, key)) return simples[key];
  if (key.length !== 1 && [...key].length !== 1) return null;
  if (e.metaKey) return null;
  if (e.ctrlKey && !e.altKey) {
    const code = key.toUpperCase().charCodeAt(0);
    if (code >= 64 && code <= 95) return String.fromCharCode(code - 64);
    return null;
  }
  if (e.altKey && !e.ctrlKey) return ESC + key;
  if (e.ctrlKey) return null;
  return key;
}

// A paste: bracketed, every line break a CR, as a terminal sends it.
export function collage(texte) {
  return ESC + "[200~" + texte.replace(/\r\n|\n|\r/g, "\r") + ESC + "[201~";
}
