// A screen grid's rows as the runs the page draws, the cursor split out.
import { decoderCouleur } from "./couleurs.js";

// Whether a value received as a grid can be drawn.
export function grilleValide(g) {
  return (
    g != null && typeof g === "object" && Number.isInteger(g.colonnes) && Number.isInteger(g.lignes) &&
    Array.isArray(g.rangs) && g.rangs.every((r) => r === null || (Array.isArray(r) && r.every((m) => m && typeof m.t === "string")))
  );
}

const style = (m) => ({ fg: decoderCouleur(m.f), bg: decoderCouleur(m.b), s: m.s | 0 });

// The runs of one row: {t, fg, bg, s, curseur}. colonneCurseur is the
// cursor's column on this row, or -1; past the end of the row the cursor
// is a padded space.
export function morceauxRang(rang, colonneCurseur) {
  const sortie = [];
  let col = 0;
  for (const m of rang || []) {
    const car = [...m.t];
    const st = style(m);
    if (colonneCurseur >= col && colonneCurseur < col + car.length) {
      const k = colonneCurseur - col;
      if (k > 0) sortie.push({ t: car.slice(0, k).join(""), ...st });
      sortie.push({ t: car[k], ...st, curseur: true });
      if (k + 1 < car.length) sortie.push({ t: car.slice(k + 1).join(""), ...st });
    } else {
      sortie.push({ t: m.t, ...st });
    }
    col += car.length;
  }
  if (colonneCurseur >= col) {
    if (colonneCurseur > col) sortie.push({ t: " ".repeat(colonneCurseur - col), fg: null, bg: null, s: 0 });
    sortie.push({ t: " ", fg: null, bg: null, s: 0, curseur: true });
  }
  return sortie;
}

// A row's identity for redraws: its runs and where the cursor stands on it.
export const cleRang = (rang, colonneCurseur) => JSON.stringify(rang) + "|" + colonneCurseur;
