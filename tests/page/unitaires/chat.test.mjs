// The chat: merging, lines, Markdown and times.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fusionner, lignesChat, titreOutil, heure, messagesGardes } from "../../../web/chat.js";
import { markdown } from "../../../web/markdown.js";

const m = (id, role = "assistant", extra = {}) => ({ id, role, texte: id, ...extra });

test("fusion : complet repart de zéro, ids connus ignorés, 400 gardés", () => {
  let l = fusionner([], [m("1"), m("2")], true);
  l = fusionner(l, [m("2"), m("3")], false);
  assert.deepEqual(l.map((x) => x.id), ["1", "2", "3"]);
  assert.deepEqual(fusionner(l, [m("9")], true).map((x) => x.id), ["9"]);
  const beaucoup = Array.from({ length: 450 }, (_, i) => m(String(i)));
  const gardes = fusionner([], beaucoup, true);
  assert.equal(gardes.length, messagesGardes);
  assert.equal(gardes[0].id, "50");
  assert.deepEqual(fusionner(l, [null, 3, m("4")], false).map((x) => x.id), ["1", "2", "3", "4"]);
});

test("lignes : résultat plié sous son outil, TodoWrite déplié, erreur marquée", () => {
  const msgs = [
    m("u", "utilisateur"), m("o", "outil", { outil: "Bash", detail: "ls" }), m("r", "resultat", { erreur: true }),
    m("t", "outil", { outil: "TodoWrite", detail: "Liste des tâches" }), m("s", "systeme"), m("r2", "resultat"), m("u2", "utilisateur"),
  ];
  const l = lignesChat(msgs);
  assert.deepEqual(l.map((x) => x.genre), ["utilisateur", "outil", "outil", "systeme", "resultat", "utilisateur"]);
  assert.equal(l[1].resultat.id, "r");
  assert.ok(l[1].erreur && !l[1].deplie);
  assert.ok(l[2].deplie && l[2].resultat === null);
  assert.equal(titreOutil(msgs[1]), "Bash(ls)");
  assert.equal(titreOutil({ outil: "Read", texte: "lire" }), "Read lire");
});

test("heure locale HH:MM", () => {
  const d = new Date(2026, 0, 2, 7, 5);
  assert.equal(heure(d.toISOString()), "07:05");
  assert.equal(heure(undefined), "");
  assert.equal(heure("pas une date"), "");
});

test("Markdown : le sous-ensemble, tout le reste échappé", () => {
  const cas = [
    ["**gras** et *ital* et `x<y`", "<p><strong>gras</strong> et <em>ital</em> et <code>x&lt;y</code></p>"],
    ["# Titre\n### Petit", "<h2>Titre</h2><h4>Petit</h4>"],
    ["- un\n- deux\n\n1. a\n2. b", "<ul><li>un</li><li>deux</li></ul><ol><li>a</li><li>b</li></ol>"],
    ["```js\nlet a = '<b>';\n```", "<pre><code>let a = &#39;&lt;b&gt;&#39;;</code></pre>"],
    ["<img src=x onerror=alert(1)>", "<p>&lt;img src=x onerror=alert(1)&gt;</p>"],
    ["ligne 1\nligne 2", "<p>ligne 1<br>ligne 2</p>"],
    ["#### quatre", "<p>#### quatre</p>"],
    ["snake_case_name reste", "<p>snake_case_name reste</p>"],
  ];
  for (const [src, html] of cas) assert.equal(markdown(src), html, src);
});
