// Terminal colours: the codes of a screen grid and the 256-colour palette.

export const base16 = [
  "#1d1d20", "#e5534b", "#57ab5a", "#c69026", "#539bf5", "#b083f0", "#39c5cf", "#d0d0d0",
  "#636e7b", "#ff6a69", "#6bc46d", "#daaa3f", "#6cb6ff", "#dcbdfb", "#56d4dd", "#ffffff",
];
const niveauxCube = [0, 95, 135, 175, 215, 255];
const hex2 = (v) => v.toString(16).padStart(2, "0");
const rvb = (r, v, b) => "#" + hex2(r) + hex2(v) + hex2(b);

// Entry n (0–255) of the palette: 16 base colours, the 6×6×6 cube, 24 greys.
export function couleurPalette(n) {
  if (n < 16) return base16[n];
  if (n < 232) {
    const c = n - 16;
    return rvb(niveauxCube[Math.floor(c / 36)], niveauxCube[Math.floor(c / 6) % 6], niveauxCube[c % 6]);
  }
  const g = 8 + 10 * (n - 232);
  return rvb(g, g, g);
}

const palette = Array.from({ length: 256 }, (_, n) => couleurPalette(n));

// 0 = the page's default colour (null), 1–256 = palette entry code − 1,
// above = the 24-bit colour code − 257.
export function decoderCouleur(code) {
  if (!Number.isInteger(code) || code <= 0) return null;
  if (code <= 256) return palette[code - 1];
  const v = code - 257;
  if (v > 0xffffff) return null;
  return "#" + v.toString(16).padStart(6, "0");
}
