// The wall's tree operations.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as mur from "../../../web/mur.js";

const t = (c) => ({ c });
const h = (p, ...e) => ({ s: "h", p, e });
const v = (p, ...e) => ({ s: "v", p, e });
const proche = (a, b) => assert.ok(Math.abs(a - b) < 1e-9, `${a} ≠ ${b}`);
const sommeUn = (n) => {
  if (!n || n.c) return;
  proche(n.p.reduce((a, b) => a + b, 0), 1);
  n.e.forEach(sommeUn);
};

test("grille équilibrée : ceil(√n) colonnes, rangées égales", () => {
  const cas = [
    [[], null],
    [["a"], t("a")],
    [["a", "b"], h([0.5, 0.5], t("a"), t("b"))],
    [["a", "b", "c"], v([0.5, 0.5], h([0.5, 0.5], t("a"), t("b")), t("c"))],
    [["a", "b", "c", "d"], v([0.5, 0.5], h([0.5, 0.5], t("a"), t("b")), h([0.5, 0.5], t("c"), t("d")))],
  ];
  for (const [ids, attendu] of cas) assert.deepEqual(mur.grille(ids), attendu, ids.join());
  const cinq = mur.grille(["a", "b", "c", "d", "e"]);
  assert.deepEqual(mur.tuiles(cinq), ["a", "b", "c", "d", "e"]);
  assert.equal(cinq.e[0].e.length, 3);
  sommeUn(cinq);
});

test("ajouter : colonne de plus quand le mur est large, sinon grille", () => {
  const deux = h([0.5, 0.5], t("a"), t("b"));
  const cas = [
    { nom: "premier", arbre: null, largeur: 1000, attendu: t("a"), id: "a" },
    { nom: "large", arbre: deux, largeur: 1600, attendu: h([1 / 3, 1 / 3, 1 / 3], t("a"), t("b"), t("c")) },
    { nom: "étroit", arbre: deux, largeur: 1000, attendu: mur.grille(["a", "b", "c"]) },
    { nom: "largeur inconnue, moins de 3", arbre: deux, largeur: 0, attendu: h([1 / 3, 1 / 3, 1 / 3], t("a"), t("b"), t("c")) },
    { nom: "déjà là", arbre: deux, largeur: 3000, attendu: deux, id: "a" },
  ];
  for (const c of cas) {
    const r = mur.ajouter(c.arbre, c.id || "c", c.largeur);
    assert.deepEqual(mur.tuiles(r), mur.tuiles(c.attendu), c.nom);
    if (r.p) r.p.forEach((x, i) => proche(x, c.attendu.p[i]));
  }
  const inegal = h([0.75, 0.25], t("a"), t("b"));
  const r = mur.ajouter(inegal, "c", 2000);
  [0.5, 1 / 6, 1 / 3].forEach((x, i) => proche(r.p[i], x));
  assert.deepEqual(inegal, h([0.75, 0.25], t("a"), t("b")), "l'arbre donné reste intact");
});

test("insérer sur un bord", () => {
  const deux = h([0.6, 0.4], t("a"), t("b"));
  const cas = [
    ["même sens, à droite", deux, "a", "d", h([0.3, 0.3, 0.4], t("a"), t("x"), t("b"))],
    ["même sens, à gauche", deux, "b", "g", h([0.6, 0.2, 0.2], t("a"), t("x"), t("b"))],
    ["autre sens, en bas", deux, "a", "b", h([0.6, 0.4], v([0.5, 0.5], t("a"), t("x")), t("b"))],
    ["autre sens, en haut", deux, "b", "h", h([0.6, 0.4], t("a"), v([0.5, 0.5], t("x"), t("b")))],
    ["tuile seule", t("a"), "a", "g", h([0.5, 0.5], t("x"), t("a"))],
  ];
  for (const [nom, arbre, cible, bord, attendu] of cas) {
    const r = mur.inserer(arbre, cible, "x", bord);
    assert.deepEqual(mur.tuiles(r), mur.tuiles(attendu), nom);
    assert.deepEqual(JSON.stringify(r, (k, x) => (typeof x === "number" ? +x.toFixed(9) : x)), JSON.stringify(attendu), nom);
  }
});

test("retirer : le dernier voisin prend la place du partage, avec toute sa part", () => {
  const cas = [
    ["dernier", t("a"), "a", null],
    ["absent", t("a"), "z", t("a")],
    ["avant-dernier d'un partage", h([0.6, 0.4], v([0.5, 0.5], t("a"), t("b")), t("c")), "b", h([0.6, 0.4], t("a"), t("c"))],
    ["renormalise", h([0.5, 0.25, 0.25], t("a"), t("b"), t("c")), "a", h([0.5, 0.5], t("b"), t("c"))],
    ["racine à un enfant", h([0.3, 0.7], t("a"), t("b")), "a", t("b")],
  ];
  for (const [nom, arbre, id, attendu] of cas) assert.deepEqual(mur.retirer(arbre, id), attendu, nom);
});

test("zone de dépôt : bord le plus proche sous 25 %, sinon centre", () => {
  const cas = [
    [10, 50, "g"], [190, 50, "d"], [100, 5, "h"], [100, 95, "b"], [100, 50, "c"], [49, 50, "g"], [51, 50, "c"], [10, 20, "g"], [30, 10, "h"],
  ];
  for (const [x, y, z] of cas) assert.equal(mur.zoneDepot(x, y, 200, 100), z, `${x},${y}`);
});

test("déposer : bord déplace, centre échange ou remplace", () => {
  const deux = h([0.5, 0.5], t("a"), t("b"));
  assert.deepEqual(mur.deposer(deux, "a", "b", "c"), h([0.5, 0.5], t("b"), t("a")));
  assert.deepEqual(mur.deposer(deux, "a", "n", "c"), h([0.5, 0.5], t("n"), t("b")));
  assert.deepEqual(mur.deposer(deux, "a", "b", "h"), v([0.5, 0.5], t("b"), t("a")));
  assert.deepEqual(mur.deposer(deux, "a", "a", "d"), deux);
});

test("redimensionner garde 0,08 de chaque côté ; double-clic égalise", () => {
  const cas = [
    [[0.5, 0.5], 0, 0.1, [0.6, 0.4]],
    [[0.5, 0.5], 0, 0.9, [0.92, 0.08]],
    [[0.5, 0.5], 0, -0.9, [0.08, 0.92]],
    [[0.2, 0.3, 0.5], 1, 0.5, [0.2, 0.72, 0.08]],
    [[0.5, 0.5], 1, 0.1, [0.5, 0.5]],
  ];
  for (const [p, i, d, attendu] of cas) mur.redimensionner(p, i, d).forEach((x, k) => proche(x, attendu[k]));
  mur.egaliserVoisins([0.2, 0.3, 0.5], 1).forEach((x, k) => proche(x, [0.2, 0.4, 0.4][k]));
  assert.deepEqual(mur.egaliser(h([0.7, 0.3], v([0.9, 0.1], t("a"), t("b")), t("c"))), h([0.5, 0.5], v([0.5, 0.5], t("a"), t("b")), t("c")));
});

test("un arbre illisible est refusé", () => {
  for (const bon of [null, t("a"), h([0.5, 0.5], t("a"), t("b"))]) assert.ok(mur.arbreValide(bon));
  for (const mauvais of [{}, { s: "h", p: [1], e: [] }, { s: "x", p: [1], e: [t("a")] }, { s: "h", p: [0.5], e: [t("a"), t("b")] }, { c: 3 }, "mur"]) {
    assert.ok(!mur.arbreValide(mauvais), JSON.stringify(mauvais));
  }
});
