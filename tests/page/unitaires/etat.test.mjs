// The page state and the rules read from it.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as e from "../../../web/etat.js";
import { notificationPour, notifier } from "../../../web/notifications.js";

test("l'état reçu recouvre les défauts, une clé mal formée garde le sien", () => {
  const d = e.etatDefaut();
  assert.deepEqual(e.fusionnerEtat(null), d);
  assert.deepEqual(e.fusionnerEtat([1, 2]), d);
  const r = e.fusionnerEtat({
    onglets: [{ id: "a", mode: "terminal", nom: "A" }, { id: 3 }, "x", { id: "b", mode: "??" }],
    actif: "a", mur: { s: "h", p: [1], e: [] }, reglages: { theme: "sombre", taillePolice: 40, entreeEnvoie: "non", langueDictee: "de-DE" },
    brouillons: { a: { texte: "t", pieces: [{ nom: "x", chemin: "/x" }, 5] }, b: 7 }, bienvenueVue: "oui",
  });
  assert.deepEqual(r.onglets, [{ id: "a", mode: "terminal", nom: "A" }, { id: "b", mode: "chat" }]);
  assert.equal(r.actif, "a");
  assert.equal(r.mur, null);
  assert.deepEqual(r.reglages, { ...e.reglagesDefaut, theme: "sombre", taillePolice: 20 });
  assert.deepEqual(r.brouillons, { a: { texte: "t", pieces: [{ nom: "x", chemin: "/x" }], date: "" } });
  assert.equal(r.bienvenueVue, false);
});

test("nom affiché : onglet, épingle, agent, id", () => {
  const etat = { onglets: [{ id: "a", nom: "Titre" }, { id: "b" }], epingles: [{ id: "b", nom: "Épinglé" }, { id: "c" }] };
  const cas = [["a", { nom: "x" }, "Titre"], ["b", { nom: "x" }, "Épinglé"], ["c", { nom: "x" }, "x"], ["d", null, "d"]];
  for (const [id, agent, attendu] of cas) assert.equal(e.nomAffiche(id, etat, agent), attendu);
});

test("envoi : pièces après une ligne vide, guillemets autour des espaces ; commandes tapées", () => {
  const cas = [
    ["salut", [], "salut"],
    ["vois ", [{ chemin: "/a/b.png" }, { chemin: "/a/mon fichier.png" }], 'vois\n\n/a/b.png "/a/mon fichier.png"'],
    ["", [{ chemin: "/x" }], "/x"],
  ];
  for (const [t, p, attendu] of cas) assert.equal(e.texteAEnvoyer(t, p), attendu);
  for (const [t, tape] of [["/compact", true], ["!ls", true], ["/compact\nencore", false], ["bonjour", false], [" /x", false]]) {
    assert.equal(e.estTapee(t), tape, t);
  }
});

test("liste : comptes connus d'abord, jauge du premier agent qui en a, épinglés arrêtés", () => {
  const agents = [
    { id: "1", compte: "pro" }, { id: "2", compte: "mivo" }, { id: "3", compte: "mivo", jetons: { utilisePct: 91 } },
  ];
  const { groupes, arretes } = e.groupesListe(agents, ["mivo", "vide"], [{ id: "2" }, { id: "9", nom: "vieux" }]);
  assert.deepEqual(groupes.map((g) => [g.compte, g.agents.map((a) => a.id), g.jauge]), [["mivo", ["2", "3"], 91], ["vide", [], null], ["pro", ["1"], null]]);
  assert.deepEqual(arretes.map((p) => p.id), ["9"]);
  for (const [pct, n] of [[95, "rouge"], [90, "rouge"], [89, "ambre"], [70, "ambre"], [69, ""]]) assert.equal(e.niveauJauge(pct), n);
  assert.equal(e.badgeLimites({ utilisePct: 12 }), "12 % · - %");
  assert.equal(e.badgeLimites({ utilisePct: 12, cinqHeuresPct: 40, semainePct: 8 }), "40 % · 8 %");
  assert.equal(e.sousTitre({ etat: "question", question: { texte: "Oui ?\nsuite" }, tache: "t" }), "Oui ?");
  assert.equal(e.sousTitre({ etat: "attend" }), "Disponible");
  assert.equal(e.codeEnDeux("123456"), "123 456");
});

test("onglets : suivant et précédent en boucle", () => {
  const o = [{ id: "a" }, { id: "b" }, { id: "c" }];
  for (const [actif, sens, attendu] of [["a", 1, "b"], ["c", 1, "a"], ["a", -1, "c"], ["z", 1, "a"]]) assert.equal(e.ongletVoisin(o, actif, sens), attendu);
  assert.equal(e.ongletVoisin([], "a", 1), null);
});

test("notifications : entrées en permission, question, fin, plus de jetons", () => {
  const long = "x".repeat(300);
  const cas = [
    [{ etat: "travaille" }, { etat: "permission", question: { texte: "Bash ?" } }, ["N demande une permission", "Bash ?"]],
    [{ etat: "attend" }, { etat: "question", question: { texte: long } }, ["N te pose une question", "x".repeat(240)]],
    [{ etat: "travaille" }, { etat: "attend", tache: "Écrire" }, ["N a fini", "Écrire"]],
    [{ etat: "travaille" }, { etat: "termine" }, ["N a fini", "Il attend la suite."]],
    [{ etat: "attend" }, { etat: "sansJetons" }, ["N n'a plus de jetons", ""]],
    [{ etat: "pause" }, { etat: "attend" }, null],
    [{ etat: "permission" }, { etat: "permission" }, null],
    [null, { etat: "question" }, null],
  ];
  for (const [avant, apres, attendu] of cas) {
    const n = notificationPour(avant, apres, "N");
    assert.deepEqual(n && [n.titre, n.corps], attendu, JSON.stringify(apres));
  }
  assert.ok(notifier({ notifications: true }, false, "granted"));
  assert.ok(!notifier({ notifications: true }, true, "granted"));
  assert.ok(!notifier({ notifications: false }, false, "granted"));
  assert.ok(!notifier({ notifications: true }, false, "default"));
});
