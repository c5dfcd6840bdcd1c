// Tabs, the chat, the input bar, the question card and pins.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import * as c from "./commun.mjs";

let hote, contexte, page, a1, a2;
before(async () => {
  hote = await c.Hote.demarrer({ etat: { bienvenueVue: true, reglages: { modeDefaut: "chat" } } });
  contexte = await c.navigateur();
  page = await c.ouvrirPage(contexte, hote);
  a1 = await c.nouvelAgent(hote, page);
  a2 = await c.nouvelAgent(hote, page);
});
after(async () => {
  await contexte?.close();
  await hote?.fermer();
});

const onglets = () => page.$$eval(".onglet", (o) => o.map((e) => e.dataset.agent + (e.classList.contains("actif") ? "*" : "")));

test("onglets : ouvrir, Ctrl+Tab en boucle, Ctrl+W, clic du milieu", async () => {
  await page.click(`#liste .ligne[data-agent="${a1}"]`);
  await page.click(`#liste .ligne[data-agent="${a2}"]`);
  assert.deepEqual(await onglets(), [a1, a2 + "*"]);
  await page.click(`#liste .ligne[data-agent="${a1}"]`);
  assert.deepEqual(await onglets(), [a1 + "*", a2], "un agent déjà ouvert n'a qu'un onglet");
  await page.keyboard.press("Control+Tab");
  assert.deepEqual(await onglets(), [a1, a2 + "*"]);
  await page.keyboard.press("Control+Tab");
  assert.deepEqual(await onglets(), [a1 + "*", a2]);
  await page.keyboard.press("Control+Shift+Tab");
  assert.deepEqual(await onglets(), [a1, a2 + "*"]);
  await page.keyboard.press("Control+Shift+Tab");
  await page.keyboard.press("Control+w");
  assert.deepEqual(await onglets(), [a2 + "*"], "le dernier onglet restant devient actif");
  await page.click(`.onglet[data-agent="${a2}"]`, { button: "middle" });
  assert.deepEqual(await onglets(), []);
  assert.equal(await page.textContent("#vue"), "Aucun agent ouvert");
});

test("chat : message envoyé, réponse, heure HH:MM, ligne de travail, reste en bas", async () => {
  await page.click(`#liste .ligne[data-agent="${a1}"]`);
  const zone = page.locator("#vue .saisie textarea");
  assert.equal(await zone.getAttribute("placeholder"), "Écrire à mivo 1…  (Entrée pour envoyer, Maj+Entrée pour une nouvelle ligne)");
  await zone.fill("lent");
  await zone.press("Shift+Enter");
  assert.equal(await zone.inputValue(), "lent\n", "Maj+Entrée ajoute une ligne");
  await zone.press("Backspace");
  await zone.press("Enter");
  const envoi = await c.attendre(() => page.envoyes.find((m) => m.t === "agent.ecrire"), "agent.ecrire");
  assert.deepEqual({ ...envoi, demande: undefined }, { t: "agent.ecrire", agent: a1, texte: "lent", entree: true, demande: undefined });
  assert.equal(await zone.inputValue(), "");
  await page.waitForSelector("#vue .msg.travail", { timeout: c.attenteMax });
  await page.waitForSelector("#vue .msg.assistant", { timeout: 20000 });
  const u = page.locator("#vue .msg.utilisateur").first();
  assert.equal(await u.locator(".sym").textContent(), "❯");
  assert.equal(await u.locator(".txt").textContent(), "lent");
  assert.match(await u.locator(".h").textContent(), /^\d\d:\d\d$/);
  assert.equal(await page.locator("#vue .msg.assistant .sym").first().textContent(), "⏺");
  await c.attendre(async () => (await page.locator("#vue .msg.travail").count()) === 0, "ligne de travail retirée", 20000);
});

test("chat : Markdown, outils pliés sous « ⎿ », TodoWrite déplié, point rouge sur erreur, doublons ignorés, bas suivi", async () => {
  const p = await contexte.newPage();
  let versPage;
  let conversationHote = false;
  await p.routeWebSocket(/\/terminal\/ws/, (ws) => {
    const serveur = ws.connectToServer();
    serveur.onMessage((m) => {
      if (JSON.parse(m).t === "conversation") conversationHote = true;
      ws.send(m);
    });
    versPage = ws;
  });
  await p.goto(hote.adresse(a1));
  await p.waitForSelector("#vue .chat");
  await c.attendre(() => versPage && conversationHote, "conversation de l'hôte");
  const d = "2026-06-01T07:07:00Z"; // 09:07 in the browser's Paris time
  const messages = [
    { id: "m1", role: "assistant", texte: "# Plan\n**gras** et `code` <b>x</b>\n- un\n- deux", date: d },
    { id: "m2", role: "outil", outil: "Bash", detail: "ls -la", texte: "Lister", date: d },
    { id: "m3", role: "resultat", outil: "Bash", texte: "total 0\nfichier", erreur: true, date: d },
    { id: "m4", role: "outil", outil: "TodoWrite", detail: "Liste des tâches", texte: "☐ lire\n☒ écrire", date: d },
    { id: "m5", role: "systeme", texte: "Interrompu par Quimo", date: d },
  ];
  versPage.send(JSON.stringify({ t: "conversation", agent: a1, messages, complet: true }));
  versPage.send(JSON.stringify({ t: "conversation", agent: a1, messages: [messages[4], { id: "m6", role: "utilisateur", texte: "<img src=x onerror=window.__pirate=1>" }], complet: false }));
  await p.waitForSelector("#vue .msg.systeme");
  const html = await p.innerHTML("#vue .msg.assistant .txt");
  assert.equal(html, "<h2>Plan</h2><p><strong>gras</strong> et <code>code</code> &lt;b&gt;x&lt;/b&gt;</p><ul><li>un</li><li>deux</li></ul>");
  assert.equal(await p.locator("#vue .msg.systeme").count(), 1, "un id déjà vu n'apparaît qu'une fois");
  assert.equal(await p.textContent("#vue .msg.utilisateur .txt"), "<img src=x onerror=window.__pirate=1>");
  const outils = p.locator("#vue .msg.outil");
  assert.equal(await outils.count(), 2);
  assert.equal(await outils.nth(0).locator(".titre-outil").textContent(), "Bash(ls -la)");
  assert.ok(await outils.nth(0).evaluate((e) => e.classList.contains("erreur")), "point rouge");
  const pli = outils.nth(0).locator(".pli");
  assert.ok(await pli.isHidden());
  assert.equal(await pli.evaluate((e) => getComputedStyle(e, "::before").content), '"⎿ "');
  await outils.nth(0).locator(".txt").click();
  assert.equal(await pli.textContent(), "total 0\nfichier");
  assert.ok(await pli.isVisible());
  assert.ok(await outils.nth(1).locator(".pli").isVisible(), "TodoWrite déplié");
  assert.equal(await p.textContent("#vue .msg.assistant .h"), "09:07");
  // Many messages: the view follows the bottom.
  const beaucoup = Array.from({ length: 120 }, (_, i) => ({ id: "n" + i, role: "assistant", texte: "ligne " + i }));
  versPage.send(JSON.stringify({ t: "conversation", agent: a1, messages: beaucoup, complet: false }));
  await p.waitForFunction(() => document.querySelectorAll("#vue .msg").length > 100);
  assert.ok(await p.$eval("#vue .chat", (e) => e.scrollHeight - e.scrollTop - e.clientHeight < 2));
  await p.close();
});

test("saisie : « /… » tapé puis CR 120 ms après, multi-ligne envoyé, agent sans session refusé", async () => {
  await page.click(`#liste .ligne[data-agent="${a2}"]`);
  const zone = page.locator("#vue .saisie textarea");
  const avant = page.envoyes.length;
  await zone.fill("/compact");
  await zone.press("Enter");
  await c.attendre(() => c.frappes(page, a2).includes("\r"), "CR");
  const recents = page.envoyes.slice(avant).filter((m) => m.t === "frappe");
  assert.deepEqual(recents.map((m) => m.data), ["/compact", "\r"]);
  await zone.fill("/compact\net la suite");
  await zone.press("Enter");
  const e = await c.attendre(() => page.envoyes.slice(avant).find((m) => m.t === "agent.ecrire"), "multi-ligne");
  assert.equal(e.texte, "/compact\net la suite");
  assert.equal(page.envoyes.slice(avant).filter((m) => m.t === "frappe").length, 2);
  // Ctrl+Enter always sends; with "entreeEnvoie" off, Enter is a new line.
  await page.evaluate(() => document.querySelector("#vue textarea").blur());
  await page.keyboard.press("Control+,");
  await page.click(".reglages nav button:text('Saisie')");
  await page.uncheck(".reglages .interrupteur input");
  await page.keyboard.press("Escape");
  await zone.fill("deux");
  await zone.press("Enter");
  assert.equal(await zone.inputValue(), "deux\n");
  await zone.press("Control+Enter");
  await c.attendre(() => page.envoyes.slice(avant).some((m) => m.t === "agent.ecrire" && m.texte === "deux"), "Ctrl+Entrée");
  await page.keyboard.press("Control+,");
  await page.click(".reglages nav button:text('Saisie')");
  await page.check(".reglages .interrupteur input");
  await page.keyboard.press("Escape");
});

test("carte de question : options, réponse, secousse sur erreur ; question libre « rq- » par « repondre »", async () => {
  await page.click(`#liste .ligne[data-agent="${a1}"]`);
  const zone = page.locator("#vue .saisie textarea");
  await zone.fill("permission");
  await zone.press("Enter");
  await page.waitForSelector("#vue .question:not([hidden]) .opts button", { timeout: 20000 });
  const q = await page.textContent("#vue .question .q");
  assert.ok(q.length > 0);
  const n = await page.locator("#vue .question .opts button").count();
  assert.ok(n >= 2, "options " + n);
  await page.locator("#vue .question .opts button").first().click();
  const r = await c.attendre(() => page.envoyes.find((m) => m.t === "agent.repondre"), "agent.repondre");
  assert.equal(r.agent, a1);
  assert.ok(r.question && r.choix);
  await c.attendre(async () => await page.locator("#vue .question").isHidden(), "carte retirée", 20000);

  // Free text asked through the companion tool.
  const reponse = hote.local({ commande: "demander", agent: a1, texte: "Quelle couleur ?" });
  await page.waitForSelector("#vue .question:not([hidden]) .libre input", { timeout: c.attenteMax });
  assert.equal(await page.textContent("#vue .question .q"), "Quelle couleur ?");
  await page.fill("#vue .question .libre input", "bleu");
  await page.click("#vue .question .libre button:text('Répondre')");
  const fin = await reponse;
  assert.equal(fin.statut, 200);
  assert.match(fin.texte, /bleu/);
  const local = page.envoyes.find((m) => m.t === "local" && m.requete.commande === "repondre");
  assert.equal(local.requete.agent, a1);
  assert.match(local.requete.action, /^rq-/);
  assert.equal(local.requete.texte, "bleu");

  // An answer refused by the host shakes the card and shows the error.
  const p = await contexte.newPage();
  await p.routeWebSocket(/\/terminal\/ws/, (ws) => {
    const serveur = ws.connectToServer();
    ws.onMessage((m) => {
      const v = JSON.parse(m);
      if (v.t === "agent.repondre") ws.send(JSON.stringify({ t: "erreur", demande: v.demande, message: "Question périmée" }));
      else serveur.send(m);
    });
    serveur.onMessage((m) => {
      const v = JSON.parse(m);
      if (v.t === "agents") for (const a of v.agents) a.question = { id: "q1", type: "permission", texte: "Autoriser ?", options: [{ valeur: "oui", libelle: "Oui" }, { valeur: "non", libelle: "Non" }] };
      ws.send(JSON.stringify(v));
    });
  });
  await p.goto(hote.adresse(a1));
  await p.waitForSelector("#vue .question:not([hidden]) button.oui");
  assert.equal(await p.textContent("#vue .question button.oui"), "Oui");
  await p.click("#vue .question button.oui");
  await p.waitForSelector("#vue .question.secoue");
  assert.equal(await p.textContent("#vue .question .err"), "Question périmée");
  await p.close();
});

test("épingle : relancée après l'arrêt de l'agent, onglet et brouillon suivent le nouvel agent", async () => {
  await page.click(`#liste .ligne[data-agent="${a2}"]`);
  await page.keyboard.press("Control+Shift+P");
  assert.equal(await page.textContent("#toast"), "Épinglé : il reviendra à chaque lancement, même fermé.");
  const zone = page.locator("#vue .saisie textarea");
  await zone.fill("quitter");
  await zone.press("Enter");
  await page.waitForSelector(".groupe.arretes .ligne", { timeout: 20000 });
  assert.equal(await page.textContent(".groupe.arretes .groupe-tete"), "Épinglés arrêtés");
  await zone.fill("mon brouillon");
  await c.pause(500);
  // Nothing goes to an agent without a session.
  await zone.press("Enter");
  assert.equal(await page.textContent("#toast"), "Cet agent ne tourne pas dans Tovani : relance-le (épingle) ou ouvre-en un nouveau.");
  await page.click(`.groupe.arretes .ligne[data-agent="${a2}"]`);
  // The relaunched agent takes the pin, the tab and the draft (its id may come back).
  await c.attendre(async () => (await page.locator(".groupe.arretes").count()) === 0, "épingle relancée", 40000);
  const nouveau = await page.$eval(".onglet.actif", (e) => e.dataset.agent);
  await c.attendre(async () => (await page.locator(`#liste .ligne[data-agent="${nouveau}"]`).count()) === 1, "nouvel agent listé");
  const relance = page.envoyes.find((m) => m.t === "local" && m.requete.commande === "nouveau");
  assert.equal(relance.requete.action, "mivo");
  assert.equal(await page.locator(".groupe.arretes").count(), 0);
  assert.equal(await page.inputValue("#vue .saisie textarea"), "mon brouillon");
  assert.ok(await page.locator(`#liste .ligne[data-agent="${nouveau}"] .marque-pin`).count());
});
