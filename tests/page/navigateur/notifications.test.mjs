// System notifications: only without focus, on the changes that need the user.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import * as c from "./commun.mjs";

let hote, contexte, page, id;
before(async () => {
  hote = await c.Hote.demarrer({ delai: 400 });
  contexte = await c.navigateur();
  await contexte.grantPermissions(["notifications"], { origin: `http://127.0.0.1:${hote.portLocal}` });
  // Every notification the page shows, recorded as it is made.
  await contexte.addInitScript(() => {
    window.__notifs = [];
    const Vraie = window.Notification;
    window.Notification = class extends Vraie {
      constructor(titre, options) {
        super(titre, options);
        window.__notifs.push({ titre, corps: options?.body ?? "", tag: options?.tag ?? "" });
      }
    };
  });
  page = await c.ouvrirPage(contexte, hote);
  id = await c.nouvelAgent(hote, page);
  await c.attendre(async () => (await c.etatDeLAgent(page, id)) === "point attend", "agent prêt", 20000);
  await c.pause(1000);
});
after(async () => {
  await contexte?.close();
  await hote?.fermer();
});

const notifs = () => page.evaluate(() => window.__notifs);

async function ecrire(texte) {
  await page.evaluate(([id, texte]) => import("./app.js").then(({ app }) => app.connexion.requete({ t: "agent.ecrire", agent: id, texte, entree: true })), [id, texte]);
}

test("avec le focus, rien ; sans le focus : permission, fin, question, plus de jetons", async () => {
  assert.equal(await page.evaluate(() => Notification.permission), "granted");
  await page.evaluate(() => window.focus());
  assert.ok(await page.evaluate(() => document.hasFocus()));
  await ecrire("lent");
  await c.attendre(async () => (await c.etatDeLAgent(page, id)) === "point travaille", "travaille");
  await c.attendre(async () => (await c.etatDeLAgent(page, id)) === "point attend", "attend", 20000);
  assert.deepEqual(await notifs(), [], "la fenêtre a le focus");

  // Headless Chromium tells every page it has the focus: the window is
  // made to say it lost it, as when the user switched to another one.
  await page.evaluate(() => (document.hasFocus = () => false));
  await ecrire("permission");
  await c.attendre(async () => (await notifs()).some((n) => n.titre === "mivo 1 demande une permission"), "permission", 20000);
  const n = (await notifs()).find((x) => x.titre === "mivo 1 demande une permission");
  assert.equal(n.tag, id);
  // Allowed, the turn goes on and finishes.
  await page.evaluate((id) => import("./app.js").then(({ app }) => app.connexion.envoyer({ t: "frappe", agent: id, data: "1" })), id);
  await c.attendre(async () => (await notifs()).some((n) => n.titre === "mivo 1 a fini"), "a fini", 30000);
  const fini = (await notifs()).find((x) => x.titre === "mivo 1 a fini");
  assert.ok(fini.corps.length > 0 && fini.corps.length <= 240);

  const reponse = hote.local({ commande: "demander", agent: id, texte: "Quelle couleur ?" });
  await c.attendre(async () => (await notifs()).some((n) => n.titre === "mivo 1 te pose une question"), "question", 20000);
  assert.equal((await notifs()).find((x) => x.titre === "mivo 1 te pose une question").corps, "Quelle couleur ?");
  const q = await page.evaluate(async (id) => (await import("./app.js")).app.agentDe(id).question.id, id);
  await hote.local({ commande: "repondre", agent: id, action: q, texte: "bleu" });
  await reponse;

  await ecrire("limite");
  await c.attendre(async () => (await notifs()).some((n) => n.titre === "mivo 1 n'a plus de jetons"), "plus de jetons", 30000);
});
