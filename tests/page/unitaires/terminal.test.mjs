// The terminal's pure parts: keys, paste, colours, runs and size.
import { test } from "node:test";
import assert from "node:assert/strict";
import { octetsTouche, collage, toucheDeLaPage } from "../../../web/touches.js";
import { decoderCouleur, couleurPalette } from "../../../web/couleurs.js";
import { morceauxRang, grilleValide, cellules } from "../../../web/grille.js";
import { tailleTerminal } from "../../../web/taille.js";

const k = (key, mods = {}) => ({ key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

test("touches → octets", () => {
  const cas = [
    [k("Enter"), "\r"], [k("Enter", { shiftKey: true }), "\x1b\r"], [k("Enter", { altKey: true }), "\x1b\r"],
    [k("Backspace"), "\x7f"], [k("Tab"), "\t"], [k("Tab", { shiftKey: true }), "\x1b[Z"], [k("Escape"), "\x1b"],
    [k("ArrowUp"), "\x1b[A"], [k("ArrowDown"), "\x1b[B"], [k("ArrowRight"), "\x1b[C"], [k("ArrowLeft"), "\x1b[D"],
    [k("Home"), "\x1b[H"], [k("End"), "\x1b[F"], [k("Delete"), "\x1b[3~"], [k("Insert"), "\x1b[2~"],
    [k("PageUp"), "\x1b[5~"], [k("PageDown"), "\x1b[6~"],
    [k("c", { ctrlKey: true }), "\x03"], [k("a", { ctrlKey: true }), "\x01"], [k("[", { ctrlKey: true }), "\x1b"],
    [k("@", { ctrlKey: true }), "\x00"], [k("_", { ctrlKey: true }), "\x1f"], [k("1", { ctrlKey: true }), null],
    [k("x", { altKey: true }), "\x1bx"], [k("é"), "é"], [k("A", { shiftKey: true }), "A"], [k(" "), " "],
    [k("F5"), null], [k("Shift", { shiftKey: true }), null], [k("v", { metaKey: true }), null],
  ];
  for (const [e, attendu] of cas) assert.equal(octetsTouche(e), attendu, JSON.stringify(e));
  for (const [e, page] of [[k("k", { ctrlKey: true }), true], [k(",", { ctrlKey: true }), true], [k("v", { ctrlKey: true }), true], [k("c", { ctrlKey: true }), false]]) {
    assert.equal(toucheDeLaPage(e), page, e.key);
  }
});

test("coller : marqueurs et CR", () => {
  assert.equal(collage("a\nb\r\nc\rd"), "\x1b[200~a\rb\rc\rd\x1b[201~");
  assert.equal(collage(""), "\x1b[200~\x1b[201~");
});

test("couleurs : défaut, palette, cube, gris, 24 bits", () => {
  const cas = [
    [0, null], [1, "#1d1d20"], [2, "#e5534b"], [16, "#ffffff"], [17, "#000000"], [17 + 1, "#00005f"],
    [17 + 215, "#ffffff"], [17 + 36 * 2 + 6 * 3 + 4, "#87afd7"], [233, "#080808"], [256, "#eeeeee"],
    [16711680 + 257, "#ff0000"], [257, "#000000"], [257 + 0x123456, "#123456"], [-1, null], [1.5, null],
  ];
  for (const [code, attendu] of cas) assert.equal(decoderCouleur(code), attendu, String(code));
  assert.equal(couleurPalette(255), "#eeeeee");
});

test("morceaux d'un rang : le curseur est découpé, complété après la fin", () => {
  const rang = [{ t: "ab", f: 2, s: 1 }, { t: "cd" }];
  const cas = [
    [-1, [["ab", "#e5534b", 1, false], ["cd", null, 0, false]]],
    [0, [["a", "#e5534b", 1, true], ["b", "#e5534b", 1, false], ["cd", null, 0, false]]],
    [1, [["a", "#e5534b", 1, false], ["b", "#e5534b", 1, true], ["cd", null, 0, false]]],
    [3, [["ab", "#e5534b", 1, false], ["c", null, 0, false], ["d", null, 0, true]]],
    [4, [["ab", "#e5534b", 1, false], ["cd", null, 0, false], [" ", null, 0, true]]],
    [6, [["ab", "#e5534b", 1, false], ["cd", null, 0, false], ["  ", null, 0, false], [" ", null, 0, true]]],
  ];
  for (const [x, attendu] of cas) {
    assert.deepEqual(morceauxRang(rang, x).map((m) => [m.t, m.fg, m.s, !!m.curseur]), attendu, String(x));
  }
  assert.deepEqual(morceauxRang(null, 2).map((m) => m.t), ["  ", " "]);
  assert.deepEqual(morceauxRang([{ t: "é✻x" }], 1).map((m) => m.t), ["é", "✻", "x"]);
});

test("cellules : caractères larges sur deux, marques sur le caractère d'avant", () => {
  const cas = [
    ["ab", [["a", 1], ["b", 1]]], ["漢字", [["漢", 2], ["字", 2]]], ["e\u0301x", [["e\u0301", 1], ["x", 1]]],
    ["✅ok", [["✅", 2], ["o", 1], ["k", 1]]], ["✻", [["✻", 1]]], ["한", [["한", 2]]], ["\u0301a", [["\u0301", 1], ["a", 1]]],
  ];
  for (const [t, attendu] of cas) assert.deepEqual(cellules(t).map((c) => [c.t, c.l]), attendu, t);
  // Runs placed on cells; the cursor on either half of a wide character takes it whole.
  const rang = [{ t: "a漢b", f: 2 }, { t: "cd" }];
  const place = (x) => morceauxRang(rang, x).map((m) => [m.t, m.x, m.n, !!m.curseur]);
  assert.deepEqual(place(-1), [["a漢b", 0, 4, false], ["cd", 4, 2, false]]);
  assert.deepEqual(place(1), [["a", 0, 1, false], ["漢", 1, 2, true], ["b", 3, 1, false], ["cd", 4, 2, false]]);
  assert.deepEqual(place(2), place(1));
  assert.deepEqual(place(3), [["a漢", 0, 3, false], ["b", 3, 1, true], ["cd", 4, 2, false]]);
  assert.deepEqual(place(7), [["a漢b", 0, 4, false], ["cd", 4, 2, false], [" ", 6, 1, false], [" ", 7, 1, true]]);
});

test("une grille illisible est reconnue", () => {
  assert.ok(grilleValide({ colonnes: 2, lignes: 1, x: 0, y: 0, curseur: true, rangs: [null] }));
  for (const g of [null, {}, { colonnes: 2, lignes: 1, rangs: "x" }, { colonnes: 2, lignes: 1, rangs: [[{ f: 1 }]] }]) assert.ok(!grilleValide(g));
});

test("taille du terminal depuis les mesures", () => {
  const cas = [
    [816, 512, 80, 16, { colonnes: 100, lignes: 31 }],
    [100, 40, 80, 16, { colonnes: 20, lignes: 5 }],
    [1296, 612, 80, 16.25, { colonnes: 160, lignes: 36 }],
  ];
  for (const [w, h, dix, ligne, attendu] of cas) assert.deepEqual(tailleTerminal(w, h, dix, ligne), attendu);
  assert.equal(tailleTerminal(800, 600, 0, 16), null);
});
