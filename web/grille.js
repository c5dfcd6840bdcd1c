// A screen grid's rows as the runs the page draws, placed on the grid's
// cells, the cursor split out.
import { decoderCouleur } from "./couleurs.js";

// Whether a value received as a grid can be drawn.
export function grilleValide(g) {
  return (
    g != null && typeof g === "object" && Number.isInteger(g.colonnes) && Number.isInteger(g.lignes) &&
    Array.isArray(g.rangs) && g.rangs.every((r) => r === null || (Array.isArray(r) && r.every((m) => m && typeof m.t === "string")))
  );
}

// Code points a terminal shows two cells wide (East Asian wide, emoji)…
const larges = [
  [0x1100, 0x115f], [0x231a, 0x231b], [0x2329, 0x232a], [0x23e9, 0x23ec], [0x23f0, 0x23f0], [0x23f3, 0x23f3],
  [0x25fd, 0x25fe], [0x2614, 0x2615], [0x2648, 0x2653], [0x267f, 0x267f], [0x2693, 0x2693], [0x26a1, 0x26a1],
  [0x26aa, 0x26ab], [0x26bd, 0x26be], [0x26c4, 0x26c5], [0x26ce, 0x26ce], [0x26d4, 0x26d4], [0x26ea, 0x26ea],
  [0x26f2, 0x26f5], [0x26fa, 0x26fd], [0x2705, 0x2705], [0x270a, 0x270b], [0x2728, 0x2728], [0x274c, 0x274c],
  [0x2753, 0x2755], [0x2757, 0x2757], [0x2795, 0x2797], [0x27b0, 0x27b0], [0x27bf, 0x27bf], [0x2b1b, 0x2b1c],
  [0x2b50, 0x2b50], [0x2b55, 0x2b55], [0x2e80, 0x303e], [0x3041, 0x33ff], [0x3400, 0x4dbf], [0x4e00, 0x9fff],
  [0xa000, 0xa4cf], [0xa960, 0xa97f], [0xac00, 0xd7a3], [0xf900, 0xfaff], [0xfe10, 0xfe19], [0xfe30, 0xfe6f],
  [0xff00, 0xff60], [0xffe0, 0xffe6], [0x16fe0, 0x18cff], [0x1b000, 0x1b2ff], [0x1f004, 0x1f004], [0x1f0cf, 0x1f0cf],
  [0x1f18e, 0x1f18e], [0x1f191, 0x1f19a], [0x1f200, 0x1f251], [0x1f300, 0x1f64f], [0x1f680, 0x1f6ff],
  [0x1f7e0, 0x1f7eb], [0x1f90c, 0x1f9ff], [0x1fa70, 0x1faff], [0x20000, 0x3fffd],
];
// …and those drawn over the cell before them (combining marks, joiners,
// variation selectors).
const nulles = [[0x0300, 0x036f], [0x0483, 0x0489], [0x0591, 0x05bd], [0x200b, 0x200f], [0x20d0, 0x20ff], [0xfe00, 0xfe0f], [0xfe20, 0xfe2f], [0xe0100, 0xe01ef]];

const dans = (table, cp) => {
  let bas = 0;
  let haut = table.length - 1;
  while (bas <= haut) {
    const m = (bas + haut) >> 1;
    if (cp < table[m][0]) haut = m - 1;
    else if (cp > table[m][1]) bas = m + 1;
    else return true;
  }
  return false;
};

// The cells a code point takes: 0, 1 or 2.
export function largeurCaractere(cp) {
  if (cp < 0x300) return 1;
  if (dans(nulles, cp)) return 0;
  return dans(larges, cp) ? 2 : 1;
}

// A text's characters with the cells each takes; marks ride on the
// character before them.
export function cellules(t) {
  const sortie = [];
  for (const c of t) {
    const l = largeurCaractere(c.codePointAt(0));
    if (l === 0 && sortie.length) sortie[sortie.length - 1].t += c;
    else sortie.push({ t: c, l: Math.max(l, 1) });
  }
  return sortie;
}

// Text made only of one-cell characters: drawn as one string.
const simple = /^[\x20-\x7e\u00a0-\u02ff]*$/;

const style = (m) => ({ fg: decoderCouleur(m.f), bg: decoderCouleur(m.b), s: m.s | 0 });

// The runs of one row: {t, x, n, fg, bg, s, simple, curseur}, x its first
// cell and n its cells. colonneCurseur is the cursor's cell on this row, or
// -1; the cursor on the second half of a wide character takes the whole
// character; past the end of the row it is a padded space.
export function morceauxRang(rang, colonneCurseur) {
  const sortie = [];
  let col = 0;
  const pousser = (t, n, st, curseur) => {
    const m = { t, x: col, n, ...st, simple: simple.test(t) };
    if (curseur) m.curseur = true;
    sortie.push(m);
    col += n;
  };
  for (const m of rang || []) {
    const st = style(m);
    if (simple.test(m.t)) {
      const n = m.t.length;
      if (colonneCurseur >= col && colonneCurseur < col + n) {
        const k = colonneCurseur - col;
        if (k > 0) pousser(m.t.slice(0, k), k, st);
        pousser(m.t[k], 1, st, true);
        if (k + 1 < n) pousser(m.t.slice(k + 1), n - k - 1, st);
      } else {
        pousser(m.t, n, st);
      }
      continue;
    }
    const cs = cellules(m.t);
    const n = cs.reduce((s, c) => s + c.l, 0);
    if (!(colonneCurseur >= col && colonneCurseur < col + n)) {
      pousser(m.t, n, st);
      continue;
    }
    let avant = "";
    let cellulesAvant = 0;
    let i = 0;
    while (i < cs.length && cellulesAvant + cs[i].l <= colonneCurseur - col) {
      avant += cs[i].t;
      cellulesAvant += cs[i++].l;
    }
    if (avant) pousser(avant, cellulesAvant, st);
    pousser(cs[i].t, cs[i].l, st, true);
    const apres = cs.slice(i + 1);
    if (apres.length) pousser(apres.map((c) => c.t).join(""), apres.reduce((s, c) => s + c.l, 0), st);
  }
  if (colonneCurseur >= col) {
    if (colonneCurseur > col) pousser(" ".repeat(colonneCurseur - col), colonneCurseur - col, { fg: null, bg: null, s: 0 });
    pousser(" ", 1, { fg: null, bg: null, s: 0 }, true);
  }
  return sortie;
}

// A row's identity for redraws.
export const cleRang = (rang) => JSON.stringify(rang);
