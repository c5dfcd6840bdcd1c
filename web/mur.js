// The wall: a tree of tiles ({c: agent id}) and splits ({s: "h" side by
// side | "v" stacked, p: shares summing to 1, e: children}). Every
// operation returns a new tree and leaves its argument untouched.

export const largeurParTuile = 520;
export const partMin = 0.08;
export const bordProche = 0.25;

const copie = (n) => (n == null ? null : JSON.parse(JSON.stringify(n)));
const estTuile = (n) => n != null && typeof n.c === "string";
const estSplit = (n) => n != null && (n.s === "h" || n.s === "v") && Array.isArray(n.e) && Array.isArray(n.p);
const egales = (k) => Array.from({ length: k }, () => 1 / k);

// Whether a value read from the saved state is a usable tree.
export function arbreValide(n) {
  if (n == null) return true;
  if (estTuile(n)) return true;
  if (!estSplit(n) || n.e.length === 0 || n.e.length !== n.p.length) return false;
  return n.p.every((x) => typeof x === "number" && x >= 0) && n.e.every((e) => e != null && arbreValide(e));
}

// The agents on the wall, in reading order.
export function tuiles(n) {
  if (n == null) return [];
  if (estTuile(n)) return [n.c];
  return n.e.flatMap(tuiles);
}

export const contient = (n, id) => tuiles(n).includes(id);

// Rows of ceil(√n) tiles, each row a horizontal split, the rows stacked.
export function grille(ids) {
  const n = ids.length;
  if (n === 0) return null;
  if (n === 1) return { c: ids[0] };
  const colonnes = Math.ceil(Math.sqrt(n));
  const rangs = [];
  for (let i = 0; i < n; i += colonnes) {
    const r = ids.slice(i, i + colonnes).map((c) => ({ c }));
    rangs.push(r.length === 1 ? r[0] : { s: "h", p: egales(r.length), e: r });
  }
  return rangs.length === 1 ? rangs[0] : { s: "v", p: egales(rangs.length), e: rangs };
}

// Adds an agent where it fits: a wide horizontal root takes one more
// column, anything else is rebuilt as a balanced grid. largeur may be 0
// when the wall is not shown.
export function ajouter(arbre, id, largeur) {
  if (contient(arbre, id)) return copie(arbre);
  if (arbre == null) return { c: id };
  const ids = tuiles(arbre);
  const k = ids.length;
  const large = largeur > 0 ? largeur / k > largeurParTuile : k < 3;
  if (estSplit(arbre) && arbre.s === "h" && large) {
    const r = copie(arbre);
    r.p = r.p.map((x) => (x * k) / (k + 1));
    r.p.push(1 / (k + 1));
    r.e.push({ c: id });
    return r;
  }
  return grille([...ids, id]);
}

export function egaliser(n) {
  if (n == null || estTuile(n)) return copie(n);
  return { s: n.s, p: egales(n.e.length), e: n.e.map(egaliser) };
}

// Removes an agent's tile; a split left with one child gives way to it,
// the others' shares are renormalised.
export function retirer(n, id) {
  if (n == null) return null;
  if (estTuile(n)) return n.c === id ? null : copie(n);
  const e = [];
  const p = [];
  n.e.forEach((enfant, i) => {
    const r = retirer(enfant, id);
    if (r != null) {
      e.push(r);
      p.push(n.p[i]);
    }
  });
  if (e.length === 0) return null;
  if (e.length === 1) return e[0];
  const somme = p.reduce((a, b) => a + b, 0);
  return { s: n.s, p: somme > 0 ? p.map((x) => x / somme) : egales(e.length), e };
}

const directionBord = { g: "h", d: "h", h: "v", b: "v" };
const avantBord = { g: true, h: true, d: false, b: false };

// Puts a new tile on edge g (left), d (right), h (top) or b (bottom) of the
// target tile.
export function inserer(arbre, cible, id, bord) {
  const dir = directionBord[bord];
  if (!dir || !contient(arbre, cible) || cible === id) return copie(arbre);
  const avant = avantBord[bord];
  const nouveau = { c: id };
  const visiter = (n) => {
    if (estTuile(n)) {
      if (n.c !== cible) return copie(n);
      return { s: dir, p: [0.5, 0.5], e: avant ? [nouveau, copie(n)] : [copie(n), nouveau] };
    }
    const i = n.e.findIndex((e) => estTuile(e) && e.c === cible);
    if (i >= 0 && n.s === dir) {
      const e = n.e.map(copie);
      const p = [...n.p];
      const moitie = p[i] / 2;
      p[i] = moitie;
      const j = avant ? i : i + 1;
      e.splice(j, 0, nouveau);
      p.splice(j, 0, moitie);
      return { s: n.s, p, e };
    }
    return { s: n.s, p: [...n.p], e: n.e.map(visiter) };
  };
  return visiter(arbre);
}

// Where a drop at (x, y) inside a w × h tile lands: the nearest edge when
// it is within a quarter of the tile, else the centre ("c").
export function zoneDepot(x, y, w, h) {
  const distances = [
    ["g", x / w],
    ["d", (w - x) / w],
    ["h", y / h],
    ["b", (h - y) / h],
  ];
  let meilleur = distances[0];
  for (const d of distances) if (d[1] < meilleur[1]) meilleur = d;
  return meilleur[1] < bordProche ? meilleur[0] : "c";
}

// Dropping an agent on a tile: on an edge it moves there; on the centre
// two wall tiles swap, a newcomer takes the tile's place.
export function deposer(arbre, cible, id, zone) {
  if (id === cible || !contient(arbre, cible)) return copie(arbre);
  if (zone !== "c") return inserer(retirer(arbre, id), cible, id, zone);
  const present = contient(arbre, id);
  const visiter = (n) => {
    if (estTuile(n)) {
      if (n.c === cible) return { c: id };
      if (present && n.c === id) return { c: cible };
      return copie(n);
    }
    return { s: n.s, p: [...n.p], e: n.e.map(visiter) };
  };
  return visiter(arbre);
}

// Moving divider i (between shares i and i + 1) by delta, a fraction of
// the split's size; each side keeps at least partMin.
export function redimensionner(parts, i, delta) {
  const p = [...parts];
  if (i < 0 || i + 1 >= p.length) return p;
  const total = p[i] + p[i + 1];
  const gauche = Math.min(Math.max(p[i] + delta, partMin), total - partMin);
  if (total < 2 * partMin) return p;
  p[i] = gauche;
  p[i + 1] = total - gauche;
  return p;
}

// The two neighbours of divider i made equal.
export function egaliserVoisins(parts, i) {
  const p = [...parts];
  if (i < 0 || i + 1 >= p.length) return p;
  const m = (p[i] + p[i + 1]) / 2;
  p[i] = m;
  p[i + 1] = m;
  return p;
}

// The split at a path of child indices, to change its shares.
export function avecParts(arbre, chemin, parts) {
  const r = copie(arbre);
  let n = r;
  for (const i of chemin) n = n.e[i];
  if (estSplit(n)) n.p = parts;
  return r;
}

// Keeps only the agents for which garder(id) is true.
export function filtrer(arbre, garder) {
  let r = copie(arbre);
  for (const id of tuiles(arbre)) if (!garder(id)) r = retirer(r, id);
  return r;
}
