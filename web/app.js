// Tovani Terminal: the agents by account, each in a tab as a chat or a live
// terminal, a wall of tiles, drafts, pins and settings kept by the host.
import { $, el, vider, icone } from "./dom.js";
import { Connexion, issue } from "./connexion.js";
import { Terminal } from "./terminal.js";
import * as mur from "./mur.js";
import { fusionner, lignesChat, titreOutil, heure, presDuBas } from "./chat.js";
import { markdown, echapper } from "./markdown.js";
import {
  compteDefaut, etatDefaut, fusionnerEtat, nomAffiche, texteAEnvoyer, estTapee, labelEtat,
  niveauJauge, groupesListe, sousTitre, badgeLimites, ongletVoisin,
} from "./etat.js";
import { notificationPour, notifier } from "./notifications.js";
import * as fen from "./fenetres.js";

const delaiSauvegarde = 400;
const delaiBienvenue = 400;
const delaiRedessinBrouillon = 300;
const delaiToast = 4000;
const delaiRetourChariot = 120;
const periodeRelance = 500;
const limiteRelance = 40000;
const hauteurSaisieMax = 220;
const typeGlisse = "text/tovani-agent";

// ---- The application's state ------------------------------------------------

const fragment = new URLSearchParams(location.hash.slice(1));
if (fragment.get("j")) sessionStorage.setItem("tovani-jeton", fragment.get("j"));
const jeton = sessionStorage.getItem("tovani-jeton") || "";
let agentInitial = fragment.get("a") || "";
if (location.hash) history.replaceState(null, "", location.pathname + location.search);

export const app = {
  etat: etatDefaut(),
  agents: [],
  comptes: [compteDefaut],
  chats: new Map(), // agent id → messages
  grilles: new Map(), // agent id → last grid
  terminaux: new Map(), // agent id → Set of Terminal
  vuesChat: new Map(), // agent id → Set of chat views
  vueMur: false,
  jeton,
  attenteComptes: new Set(),
  connexion: null,
};

const agentDe = (id) => app.agents.find((a) => a.id === id) || null;
app.agentDe = agentDe;
app.nom = (id) => nomAffiche(id, app.etat, agentDe(id));

// ---- Toasts --------------------------------------------------------------------

let minuterieToast = 0;
export function toast(texte) {
  const t = $("toast");
  t.textContent = texte;
  t.hidden = false;
  clearTimeout(minuterieToast);
  minuterieToast = setTimeout(() => (t.hidden = true), delaiToast);
}
app.toast = toast;

// ---- Saving the page state -------------------------------------------------------

let minuterieSauvegarde = 0;
function changer() {
  clearTimeout(minuterieSauvegarde);
  minuterieSauvegarde = setTimeout(() => {
    minuterieSauvegarde = 0;
    app.connexion.envoyer({ t: "etat.ecrire", valeur: app.etat });
  }, delaiSauvegarde);
}
app.changer = changer;

// ---- Settings ------------------------------------------------------------------

const sombreSysteme = matchMedia("(prefers-color-scheme: dark)");
let policeAppliquee = 0;
function appliquerReglages() {
  const r = app.etat.reglages;
  const sombre = r.theme === "sombre" || (r.theme === "auto" && sombreSysteme.matches);
  document.documentElement.classList.toggle("sombre", sombre);
  document.documentElement.style.setProperty("--police", r.taillePolice + "px");
  if (policeAppliquee && policeAppliquee !== r.taillePolice) {
    requestAnimationFrame(() => {
      for (const set of app.terminaux.values()) for (const t of set) t.oublierTaille();
    });
  }
  policeAppliquee = r.taillePolice;
}
sombreSysteme.addEventListener("change", appliquerReglages);
app.appliquerReglages = () => {
  appliquerReglages();
  changer();
};

// ---- Connection ----------------------------------------------------------------

let premierEtat = true;
let suiviEcrans = "";
let suiviConversation = null;

function ouverture() {
  const c = app.connexion;
  c.envoyer({ t: "bonjour", appareil: "terminal", version: "1" });
  chargerComptes();
  suiviEcrans = "";
  const chat = suiviConversation;
  suiviConversation = null;
  suivre();
  if (chat && suiviConversation == null) suivreConversation(chat);
}

async function chargerComptes() {
  const r = await app.connexion.local({ commande: "agents" });
  if (!r.ok) return;
  try {
    const v = JSON.parse(r.texte);
    if (Array.isArray(v.comptes) && v.comptes.every((c) => typeof c === "string")) {
      app.comptes = v.comptes.length ? v.comptes : [compteDefaut];
      renderListe();
    }
  } catch {
    // the previous list stays
  }
}
app.chargerComptes = chargerComptes;

function message(m) {
  switch (m.t) {
    case "agents":
      if (Array.isArray(m.agents)) recevoirAgents(m.agents.filter((a) => a && typeof a.id === "string"));
      break;
    case "conversation":
      if (typeof m.agent === "string" && Array.isArray(m.messages)) {
        app.chats.set(m.agent, fusionner(app.chats.get(m.agent), m.messages, m.complet === true));
        for (const v of app.vuesChat.get(m.agent) || []) v.redessiner();
      }
      break;
    case "grille":
      if (typeof m.agent === "string" && m.grille && typeof m.grille === "object") {
        let dessine = false;
        for (const t of app.terminaux.get(m.agent) || []) dessine = t.dessiner(m.grille) || dessine;
        if (dessine || !app.terminaux.get(m.agent)?.size) app.grilles.set(m.agent, m.grille);
      }
      break;
    case "terminal.etat":
      recevoirEtat(m.valeur);
      break;
    case "ouvrir":
      if (typeof m.agent === "string") {
        montrer(m.agent);
        window.focus();
      }
      break;
    case "erreur":
      if (m.message) toast(m.message);
      break;
  }
}

function recevoirEtat(valeur) {
  if (valeur == null || typeof valeur !== "object" || Array.isArray(valeur)) {
    if (!premierEtat) return;
  }
  app.etat = fusionnerEtat(valeur);
  appliquerReglages();
  toutRedessiner();
  if (premierEtat) {
    premierEtat = false;
    if (app.etat.bienvenueVue !== true) {
      setTimeout(() => {
        if (!fen.ouverte()) fen.bienvenue(app);
      }, delaiBienvenue);
    }
    if (agentInitial) {
      montrer(agentInitial);
      agentInitial = "";
    }
  }
}

// Shows an agent, or the pairing window for ":jumeler".
function montrer(id) {
  if (id === ":jumeler") {
    fen.jumelage(app);
    return;
  }
  if (id) ouvrirAgent(id);
}

// ---- Agents ----------------------------------------------------------------------

function recevoirAgents(liste) {
  const avant = new Map(app.agents.map((a) => [a.id, a]));
  app.agents = liste;
  let sauver = false;
  const focus = document.hasFocus();
  for (const a of liste) {
    const ancien = avant.get(a.id);
    // Pins follow their agent.
    const pin = app.etat.epingles.find((p) => p.id === a.id);
    if (pin) {
      if (a.conversation && a.conversation !== pin.conversation) {
        pin.conversation = a.conversation;
        sauver = true;
      }
      if (a.dossier && a.dossier !== pin.dossier) {
        pin.dossier = a.dossier;
        sauver = true;
      }
    }
    if (!ancien) {
      if (avant.size || app.agentsVus) {
        if (app.attenteComptes.has(a.compte)) {
          app.attenteComptes.delete(a.compte);
          if (!app.relances.has(a.compte)) ouvrirAgent(a.id);
        }
      }
      continue;
    }
    const n = notificationPour(ancien, a, app.nom(a.id));
    const permission = typeof Notification !== "undefined" ? Notification.permission : "denied";
    if (n && notifier(app.etat.reglages, focus, permission)) {
      try {
        const notif = new Notification(n.titre, { body: n.corps, tag: a.id, icon: "icone.png" });
        notif.onclick = () => {
          window.focus();
          ouvrirAgent(a.id);
          notif.close();
        };
      } catch {
        // no notification on this system
      }
    }
    if ((ancien.etat === "travaille") !== (a.etat === "travaille")) {
      for (const v of app.vuesChat.get(a.id) || []) v.redessiner();
    }
  }
  app.agentsVus = true;
  if (sauver) changer();
  renderListe();
  renderOnglets();
  majVues();
}

// ---- Side bar ----------------------------------------------------------------------

function point(etat) {
  return el("span", { class: "point " + (etat || "arrete"), title: labelEtat(etat || "arrete") });
}

function glissable(e, id) {
  e.draggable = true;
  e.addEventListener("dragstart", (ev) => {
    ev.dataTransfer.setData(typeGlisse, id);
    ev.dataTransfer.effectAllowed = "copyMove";
  });
}

export function renderListe() {
  const liste = vider($("liste"));
  const { groupes, arretes } = groupesListe(app.agents, app.comptes, app.etat.epingles);
  const actif = !app.vueMur ? app.etat.actif : null;
  for (const g of groupes) {
    const jauge = g.jauge == null ? null : el("span", { class: "jauge " + niveauJauge(g.jauge), title: "Jetons utilisés" }, g.jauge + " %");
    const tete = el("div", { class: "groupe-tete" }, el("span", { class: "nom" }, g.compte), jauge,
      el("button", { class: "plus", title: "Nouvel agent " + g.compte, onclick: () => fen.nouvelAgent(app, g.compte) }, "+"));
    const lignes = g.agents.map((a) => {
      const pin = app.etat.epingles.some((p) => p.id === a.id);
      const brouillon = aBrouillon(a.id);
      const ligne = el("div", { class: "ligne" + (a.id === actif ? " actif" : ""), dataset: { agent: a.id }, onclick: () => ouvrirAgent(a.id) },
        point(a.etat),
        el("div", { class: "corps" },
          el("div", { class: "titre" }, el("span", { class: "n" }, app.nom(a.id)),
            pin && el("span", { class: "marque-pin", title: "Épinglé" }, icone("epingle")),
            brouillon && el("span", { class: "marque-brouillon", title: "Brouillon" }, icone("crayon"))),
          el("div", { class: "sous" }, sousTitre(a)),
          a.avancement != null && el("div", { class: "progres" }, el("i", { style: { width: Math.max(0, Math.min(100, a.avancement)) + "%" } }))));
      ligne.addEventListener("contextmenu", (e) => {
        e.preventDefault();
        fen.menuAgent(app, a.id, e.clientX, e.clientY);
      });
      glissable(ligne, a.id);
      return ligne;
    });
    liste.append(el("div", { class: "groupe", dataset: { compte: g.compte } }, tete, lignes));
  }
  if (arretes.length) {
    liste.append(el("div", { class: "groupe arretes" }, el("div", { class: "groupe-tete" }, el("span", { class: "nom" }, "Épinglés arrêtés")),
      arretes.map((p) => {
        const l = el("div", { class: "ligne", dataset: { agent: p.id }, title: "Relancer", onclick: () => relancer(p.id) },
          point("arrete"),
          el("div", { class: "corps" }, el("div", { class: "titre" }, el("span", { class: "n" }, p.nom || p.id), el("span", { class: "marque-pin" }, icone("epingle"))),
            el("div", { class: "sous" }, (p.compte || "") + " · Arrêté")));
        l.addEventListener("contextmenu", (e) => {
          e.preventDefault();
          fen.menuAgent(app, p.id, e.clientX, e.clientY);
        });
        return l;
      })));
  }
  const nb = mur.tuiles(app.etat.mur).length;
  $("mur-nb").textContent = String(nb);
  $("btn-mur").classList.toggle("actif", app.vueMur);
}
app.renderListe = renderListe;

const aBrouillon = (id) => {
  const b = app.etat.brouillons[id];
  return !!b && (b.texte.trim() !== "" || b.pieces.length > 0);
};

// ---- Tabs --------------------------------------------------------------------------

function renderOnglets() {
  const barre = vider($("onglets"));
  for (const o of app.etat.onglets) {
    const a = agentDe(o.id);
    const actif = !app.vueMur && o.id === app.etat.actif;
    const onglet = el("div", { class: "onglet" + (actif ? " actif" : ""), dataset: { agent: o.id }, title: app.nom(o.id),
      onclick: () => activer(o.id),
      onauxclick: (e) => e.button === 1 && fermerOnglet(o.id) },
      point(a ? a.etat : "arrete"),
      el("span", { class: "n" }, app.nom(o.id)),
      aBrouillon(o.id) && el("span", { class: "marque-brouillon", title: "Brouillon" }, icone("crayon")),
      el("button", { class: "croix", title: "Fermer (Ctrl+W)", onclick: (e) => {
        e.stopPropagation();
        fermerOnglet(o.id);
      } }, icone("fermer")));
    onglet.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      fen.menuAgent(app, o.id, e.clientX, e.clientY);
    });
    onglet.addEventListener("mousedown", (e) => e.button === 1 && e.preventDefault());
    glissable(onglet, o.id);
    barre.append(onglet);
  }
}
app.renderOnglets = renderOnglets;

export function ouvrirAgent(id, mode) {
  if (!app.etat.onglets.some((o) => o.id === id)) {
    app.etat.onglets.push({ id, mode: mode || app.etat.reglages.modeDefaut });
  }
  app.etat.actif = id;
  app.vueMur = false;
  changer();
  toutRedessiner();
}
app.ouvrirAgent = ouvrirAgent;

function activer(id) {
  app.etat.actif = id;
  app.vueMur = false;
  changer();
  toutRedessiner();
}

export function fermerOnglet(id) {
  app.etat.onglets = app.etat.onglets.filter((o) => o.id !== id);
  if (app.etat.actif === id) app.etat.actif = app.etat.onglets.length ? app.etat.onglets[app.etat.onglets.length - 1].id : null;
  changer();
  toutRedessiner();
}
app.fermerOnglet = fermerOnglet;

function changerMode(id, mode) {
  const o = app.etat.onglets.find((x) => x.id === id);
  if (!o || o.mode === mode) return;
  o.mode = mode;
  changer();
  renderVue(true);
}

// ---- Redrawing ---------------------------------------------------------------------

export function toutRedessiner() {
  renderListe();
  renderOnglets();
  renderVue();
}
app.toutRedessiner = toutRedessiner;

let vue = null; // { cle, maj(), detruire() }
export function renderVue(force) {
  const onglet = app.etat.onglets.find((o) => o.id === app.etat.actif);
  if (!onglet && app.etat.actif) app.etat.actif = null;
  const cle = app.vueMur
    ? "mur|" + JSON.stringify(app.etat.mur) + "|" + JSON.stringify(app.etat.murModes)
    : onglet ? "agent|" + onglet.id + "|" + onglet.mode : "vide";
  if (!force && vue && vue.cle === cle) {
    vue.maj();
  } else {
    const focusMur = app.vueMur && vue && vue.cle.startsWith("mur|");
    if (vue) vue.detruire();
    const zone = vider($("vue"));
    if (app.vueMur) vue = vueMur(zone, focusMur);
    else if (onglet) vue = vueAgent(zone, onglet.id, onglet.mode);
    else vue = vueVide(zone);
    vue.cle = cle;
  }
  suivre();
}
app.renderVue = renderVue;

function majVues() {
  if (vue) vue.maj();
}

function vueVide(zone) {
  zone.append(el("div", { class: "vide" }, el("div", { class: "grand" }, icone("terminal")), el("div", null, "Aucun agent ouvert")));
  return { maj() {}, detruire() {} };
}

// Followed screens and the followed conversation, sent when they change.
function suivre() {
  const onglet = app.etat.onglets.find((o) => o.id === app.etat.actif);
  const ecrans = [];
  if (onglet && onglet.mode === "terminal") ecrans.push(onglet.id);
  for (const id of mur.tuiles(app.etat.mur)) if (!ecrans.includes(id) && modeTuile(id) === "terminal") ecrans.push(id);
  const cle = JSON.stringify(ecrans);
  if (cle !== suiviEcrans && app.connexion.envoyer({ t: "ecrans.suivre", agents: ecrans })) suiviEcrans = cle;
  let chat = "";
  if (app.vueMur) {
    const tuiles = mur.tuiles(app.etat.mur).filter((id) => modeTuile(id) === "chat");
    chat = tuiles.includes(app.etat.murFocus) ? app.etat.murFocus : tuiles[0] || "";
  } else if (onglet && onglet.mode === "chat") {
    chat = onglet.id;
  }
  suivreConversation(chat);
}

function suivreConversation(id) {
  if (id === suiviConversation) return;
  if (app.connexion.envoyer({ t: "conversation.suivre", agent: id })) suiviConversation = id;
}

const modeTuile = (id) => app.etat.murModes[id] || "terminal";

// Whether the main view shows this agent's terminal: it then decides its size.
const dansVuePrincipale = (id) => {
  const o = app.etat.onglets.find((x) => x.id === app.etat.actif);
  return !!o && o.id === id && o.mode === "terminal";
};

// ---- Terminals and chats -------------------------------------------------------------

function creerTerminal(id, principal) {
  const t = new Terminal({
    frappe: (data) => app.connexion.envoyer({ t: "frappe", agent: id, data }),
    taille: (colonnes, lignes) => {
      if (!principal && dansVuePrincipale(id)) return false;
      return app.connexion.envoyer({ t: "taille", agent: id, colonnes, lignes });
    },
    raccourci,
  });
  if (!app.terminaux.has(id)) app.terminaux.set(id, new Set());
  app.terminaux.get(id).add(t);
  const g = app.grilles.get(id);
  if (g) t.dessiner(g);
  t.liberer = () => {
    t.detruire();
    app.terminaux.get(id)?.delete(t);
  };
  return t;
}

// A chat drawn as one HTML string, every text escaped (the assistant's
// through the Markdown subset, which escapes first): far cheaper than an
// element at a time for 400 messages.
export class VueChat {
  constructor(id) {
    this.id = id;
    this.element = el("div", { class: "chat" });
    this.ouverts = new Set();
    this.element.addEventListener("click", (e) => {
      const txt = e.target.closest(".pliable");
      if (!txt || !this.element.contains(txt)) return;
      const pli = txt.querySelector(".pli");
      if (!pli) return;
      pli.hidden = !pli.hidden;
      const cle = txt.dataset.id;
      if (pli.hidden) this.ouverts.delete(cle);
      else this.ouverts.add(cle);
    });
    if (!app.vuesChat.has(id)) app.vuesChat.set(id, new Set());
    app.vuesChat.get(id).add(this);
    this.redessiner();
  }

  liberer() {
    app.vuesChat.get(this.id)?.delete(this);
  }

  redessiner() {
    const e = this.element;
    const enBas = !e.isConnected || presDuBas(e.scrollHeight, e.scrollTop, e.clientHeight);
    let h = "";
    for (const l of lignesChat(app.chats.get(this.id) || [])) h += this.ligne(l);
    const a = agentDe(this.id);
    if (a && a.etat === "travaille") {
      h += '<div class="msg travail"><span class="sym rond">⏺</span><div class="txt">' + echapper(a.tache || "Travaille…") + "</div></div>";
    }
    e.innerHTML = h;
    if (enBas) e.scrollTop = e.scrollHeight;
  }

  ligne(l) {
    const m = l.message;
    const t = (x) => echapper(x ?? "");
    const h = '<span class="h">' + heure(m.date) + "</span>";
    const pli = (texte, cle, ouvert) => '<div class="pli"' + (ouvert ? "" : " hidden") + ">" + t(texte) + "</div>";
    const cle = t(m.id);
    switch (l.genre) {
      case "utilisateur":
        return '<div class="msg utilisateur"><span class="sym">❯</span><div class="txt">' + t(m.texte) + "</div>" + h + "</div>";
      case "assistant":
        return '<div class="msg assistant"><span class="sym rond">⏺</span><div class="txt">' + markdown(m.texte) + "</div>" + h + "</div>";
      case "outil": {
        const dedans = l.deplie ? pli(m.texte, cle, true) : l.resultat ? pli(l.resultat.texte, cle, this.ouverts.has(m.id)) : "";
        const classe = "txt" + (dedans && !l.deplie ? " pliable" : "");
        return '<div class="msg outil' + (l.erreur ? " erreur" : "") + '"><span class="sym rond">⏺</span><div class="' + classe + '" data-id="' + cle + '"><div class="titre-outil">' + t(titreOutil(m)) + "</div>" + dedans + "</div>" + h + "</div>";
      }
      case "resultat":
        return '<div class="msg outil' + (l.erreur ? " erreur" : "") + '"><span class="sym">⎿</span><div class="txt pliable" data-id="' + cle + '"><div class="titre-outil">' + (m.outil ? "Résultat " + t(m.outil) : "Résultat") + "</div>" + pli(m.texte, cle, this.ouverts.has(m.id)) + "</div>" + h + "</div>";
      default:
        return '<div class="msg systeme"><span class="sym">·</span><div class="txt">' + t(m.texte) + "</div>" + h + "</div>";
    }
  }
}

// ---- Question card -----------------------------------------------------------------

function carteQuestion(id) {
  const carte = el("div", { class: "question", hidden: true });
  let cle = "";
  const maj = () => {
    const a = agentDe(id);
    const q = a && a.question;
    const nouvelle = q ? JSON.stringify(q) : "";
    if (nouvelle === cle) return;
    cle = nouvelle;
    vider(carte);
    carte.hidden = !q;
    if (!q) return;
    const erreur = el("div", { class: "err", hidden: true });
    const echec = (texte) => {
      erreur.textContent = texte;
      erreur.hidden = false;
      carte.classList.remove("secoue");
      void carte.offsetWidth;
      carte.classList.add("secoue");
    };
    carte.append(el("div", { class: "q" }, q.texte || ""));
    const options = Array.isArray(q.options) ? q.options : [];
    if (options.length) {
      carte.append(el("div", { class: "opts" }, options.map((o) =>
        el("button", { class: o.valeur === "oui" ? "oui" : "", onclick: async () => {
          const r = issue(await app.connexion.requete({ t: "agent.repondre", agent: id, question: q.id, choix: o.valeur }));
          if (!r.ok) echec(r.texte);
        } }, o.libelle || o.valeur))));
    } else if (q.type === "question" && typeof q.id === "string" && q.id.startsWith("rq-")) {
      const champ = el("input", { type: "text", placeholder: "Ta réponse…" });
      const repondre = async () => {
        const r = await app.connexion.local({ commande: "repondre", agent: id, action: q.id, texte: champ.value });
        if (!r.ok) echec(r.texte);
      };
      champ.addEventListener("keydown", (e) => e.key === "Enter" && (e.preventDefault(), repondre()));
      carte.append(el("div", { class: "libre" }, champ, el("button", { class: "oui", onclick: repondre }, "Répondre")));
    } else {
      carte.append(el("div", { class: "aide" }, "Réponds dans la barre ci-dessous."));
    }
    carte.append(erreur);
  };
  maj();
  return { element: carte, maj };
}

// ---- Input bar -----------------------------------------------------------------------

let minuterieBrouillon = 0;
function brouillonChange() {
  changer();
  clearTimeout(minuterieBrouillon);
  minuterieBrouillon = setTimeout(() => {
    renderListe();
    renderOnglets();
  }, delaiRedessinBrouillon);
}

function brouillon(id) {
  if (!app.etat.brouillons[id]) app.etat.brouillons[id] = { texte: "", pieces: [], date: new Date().toISOString() };
  return app.etat.brouillons[id];
}

async function televerser(id, fichier, majPieces) {
  const nom = fichier.name || "image.png";
  try {
    const r = await fetch("/terminal/piece?nom=" + encodeURIComponent(nom), {
      method: "POST",
      headers: { Authorization: "Bearer " + app.jeton },
      body: fichier,
    });
    const texte = await r.text();
    if (!r.ok) throw new Error(texte);
    const v = JSON.parse(texte);
    if (typeof v.chemin !== "string") throw new Error(texte);
    const b = brouillon(id);
    b.pieces.push({ nom: v.nom || nom, chemin: v.chemin });
    b.date = new Date().toISOString();
    brouillonChange();
    majPieces();
  } catch (e) {
    toast("Pièce jointe refusée : " + (e.message || e));
  }
}

// In turn, so that the attachments keep the order they were given in.
async function televerserTous(id, fichiers, majPieces) {
  for (const f of fichiers) await televerser(id, f, majPieces);
}

export function interrompre(id) {
  app.connexion.envoyer({ t: "agent.touche", demande: "e", agent: id, touche: "Escape" });
  toast("Échap envoyé : l'agent s'interrompt.");
}
app.interrompre = interrompre;

// Sends a draft: "/…" and "!…" one-liners typed, anything else a message.
async function envoyerBrouillon(id) {
  const b = brouillon(id);
  const texte = texteAEnvoyer(b.texte, b.pieces);
  if (!texte.trim()) return false;
  const a = agentDe(id);
  if (!a || !a.session) {
    toast("Cet agent ne tourne pas dans Tovani : relance-le (épingle) ou ouvre-en un nouveau.");
    return false;
  }
  if (estTapee(texte)) {
    app.connexion.envoyer({ t: "frappe", agent: id, data: texte });
    setTimeout(() => app.connexion.envoyer({ t: "frappe", agent: id, data: "\r" }), delaiRetourChariot);
  } else {
    app.connexion.requete({ t: "agent.ecrire", agent: id, texte, entree: true }).then((r) => {
      const i = issue(r);
      if (!i.ok) toast(i.texte);
    });
  }
  delete app.etat.brouillons[id];
  brouillonChange();
  return true;
}

function barreSaisie(id, compact) {
  const b = app.etat.brouillons[id];
  const zoneTexte = el("textarea", {
    rows: 1,
    placeholder: compact ? "Message…" : "Écrire à " + app.nom(id) + "…  (Entrée pour envoyer, Maj+Entrée pour une nouvelle ligne)",
    value: b ? b.texte : "",
  });
  const pieces = el("div", { class: "pieces" });
  const majPieces = () => {
    const liste = app.etat.brouillons[id]?.pieces || [];
    pieces.hidden = liste.length === 0;
    pieces.replaceChildren(...liste.map((p, i) => el("span", { class: "piece", title: p.chemin }, icone("trombone"), p.nom,
      el("button", { title: "Retirer", onclick: () => {
        brouillon(id).pieces.splice(i, 1);
        brouillonChange();
        majPieces();
      } }, "×"))));
  };
  const grandir = () => {
    zoneTexte.style.height = "auto";
    zoneTexte.style.height = Math.min(zoneTexte.scrollHeight, hauteurSaisieMax) + "px";
  };
  zoneTexte.addEventListener("input", () => {
    const d = brouillon(id);
    d.texte = zoneTexte.value;
    d.date = new Date().toISOString();
    brouillonChange();
    grandir();
  });
  const envoyer = async () => {
    if (await envoyerBrouillon(id)) {
      zoneTexte.value = "";
      grandir();
      majPieces();
    }
  };
  zoneTexte.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      if (e.ctrlKey || app.etat.reglages.entreeEnvoie) {
        e.preventDefault();
        envoyer();
      }
    } else if (e.key === "Escape" && !fen.ouverte()) {
      const a = agentDe(id);
      if (a && a.etat === "travaille") {
        e.preventDefault();
        interrompre(id);
      }
    }
  });
  zoneTexte.addEventListener("paste", (e) => {
    const fichiers = [...(e.clipboardData?.files || [])];
    if (!fichiers.length) return;
    e.preventDefault();
    televerserTous(id, fichiers, majPieces);
  });
  const fichier = el("input", { type: "file", multiple: true, hidden: true, onchange: () => {
    televerserTous(id, [...fichier.files], majPieces);
    fichier.value = "";
  } });
  const stop = el("button", { class: "b stop", title: "Interrompre (Échap)", onclick: () => interrompre(id) }, icone("stop"));
  const Reconnaissance = window.SpeechRecognition || window.webkitSpeechRecognition;
  let micro = null;
  if (Reconnaissance) {
    micro = el("button", { class: "b", title: "Dicter", onclick: () => {
      const r = new Reconnaissance();
      r.lang = app.etat.reglages.langueDictee;
      r.onresult = (ev) => {
        for (let i = ev.resultIndex; i < ev.results.length; i++) {
          if (!ev.results[i].isFinal) continue;
          const t = ev.results[i][0].transcript;
          zoneTexte.value += (zoneTexte.value && !/\s$/.test(zoneTexte.value) ? " " : "") + t;
          zoneTexte.dispatchEvent(new Event("input"));
        }
      };
      r.onerror = (ev) => toast("Dictée : " + ev.error);
      r.start();
    } }, icone("micro"));
  }
  const barre = el("div", { class: "saisie" },
    el("button", { class: "b", title: "Joindre un fichier", onclick: () => fichier.click() }, icone("trombone")), fichier,
    zoneTexte, micro, stop,
    el("button", { class: "b envoi", title: "Envoyer", onclick: envoyer }, icone("envoyer")));
  const conteneur = el("div", { class: "bas" }, pieces, barre);
  conteneur.addEventListener("dragover", (e) => {
    if (e.dataTransfer.types.includes("Files")) e.preventDefault();
  });
  conteneur.addEventListener("drop", (e) => {
    if (!e.dataTransfer.files.length) return;
    e.preventDefault();
    televerserTous(id, [...e.dataTransfer.files], majPieces);
  });
  const maj = () => {
    const a = agentDe(id);
    stop.hidden = !(a && a.etat === "travaille");
  };
  majPieces();
  maj();
  requestAnimationFrame(grandir);
  return { element: conteneur, zoneTexte, maj };
}

// ---- Agent view ------------------------------------------------------------------------

function vueAgent(zone, id, mode) {
  const pointTete = el("span");
  const nom = el("div", { class: "nom" });
  const detail = el("div", { class: "detail" });
  const limites = el("span", { class: "pastille", title: "Limite 5 h / 7 jours" });
  const progres = el("span", { class: "pastille", title: "Avancement" });
  const bascule = el("div", { class: "bascule" },
    el("button", { class: mode === "chat" ? "actif" : "", onclick: () => changerMode(id, "chat") }, "Chat"),
    el("button", { class: mode === "terminal" ? "actif" : "", onclick: () => changerMode(id, "terminal") }, "Terminal"));
  const menu = el("button", { class: "menu-btn", title: "Menu de l'agent", onclick: (e) => {
    const r = e.currentTarget.getBoundingClientRect();
    fen.menuAgent(app, id, r.right - 240, r.bottom + 4);
  } }, icone("menu"));
  const tete = el("div", { class: "tete" }, pointTete, el("div", { class: "infos" }, nom, detail), limites, progres, bascule, menu);
  const question = carteQuestion(id);
  let corps;
  let terminal = null;
  let chat = null;
  if (mode === "terminal") {
    terminal = creerTerminal(id, true);
    corps = terminal.element;
  } else {
    chat = new VueChat(id);
    corps = chat.element;
  }
  const saisie = barreSaisie(id, false);
  zone.append(tete, el("div", { class: "zone" }, corps), question.element, saisie.element);
  let pointTete_ = pointTete;
  const vraieMaj = () => {
    const a = agentDe(id);
    const p = point(a ? a.etat : "arrete");
    pointTete_.replaceWith(p);
    pointTete_ = p;
    nom.textContent = app.nom(id);
    detail.textContent = a ? [a.dossier, a.tache || labelEtat(a.etat)].filter(Boolean).join(" · ") : "Agent arrêté";
    const badge = a && badgeLimites(a.jetons);
    limites.hidden = !badge;
    if (badge) {
      limites.textContent = badge;
      limites.className = "pastille " + niveauJauge(a.jetons.cinqHeuresPct ?? a.jetons.utilisePct);
    }
    progres.hidden = !(a && a.avancement != null);
    if (a && a.avancement != null) progres.textContent = a.avancement + " %";
    question.maj();
    saisie.maj();
  };
  vraieMaj();
  if (terminal) requestAnimationFrame(() => terminal.element.focus());
  else requestAnimationFrame(() => saisie.zoneTexte.focus());
  return {
    maj: vraieMaj,
    detruire() {
      if (terminal) terminal.liberer();
      if (chat) chat.liberer();
    },
  };
}

// ---- Wall ------------------------------------------------------------------------------

export function basculerMur() {
  app.vueMur = !app.vueMur;
  toutRedessiner();
}
app.basculerMur = basculerMur;

const largeurMur = () => (app.vueMur ? $("vue").clientWidth : 0);

export function ajouterAuMur(id) {
  if (mur.contient(app.etat.mur, id)) return;
  app.etat.mur = mur.ajouter(app.etat.mur, id, largeurMur());
  changer();
  toutRedessiner();
}
app.ajouterAuMur = ajouterAuMur;

export function retirerDuMur(id) {
  app.etat.mur = mur.retirer(app.etat.mur, id);
  if (app.etat.murFocus === id) app.etat.murFocus = null;
  changer();
  toutRedessiner();
}
app.retirerDuMur = retirerDuMur;

export function rangerEnGrille() {
  app.etat.mur = mur.grille(mur.tuiles(app.etat.mur));
  changer();
  toutRedessiner();
}
app.rangerEnGrille = rangerEnGrille;

export function egaliserMur() {
  app.etat.mur = mur.egaliser(app.etat.mur);
  changer();
  toutRedessiner();
}
app.egaliserMur = egaliserMur;

function vueMur(zone) {
  const racine = el("div", { class: "mur" });
  if (app.etat.mur) {
    zone.append(el("div", { class: "mur-barre" },
      el("span", { class: "titre" }, "Mur"),
      el("button", { class: "bouton", onclick: () => fen.ajouterAuMurFenetre(app) }, icone("plus"), "Ajouter"),
      el("button", { class: "bouton", title: "Ctrl+Maj+G", onclick: rangerEnGrille }, icone("mur"), "Ranger en grille"),
      el("button", { class: "bouton", onclick: egaliserMur }, "Égaliser")));
  }
  zone.append(racine);
  const tuiles = [];
  if (!app.etat.mur) {
    racine.append(el("div", { class: "vide" }, el("div", { class: "grand" }, icone("mur")), el("div", null, "Le mur est vide"),
      el("div", { class: "actions", style: { justifyContent: "center" } },
        el("button", { class: "bouton principal", onclick: () => fen.ajouterAuMurFenetre(app) }, "Ajouter un agent"))));
    return { maj() {}, detruire() {} };
  }
  const indice = el("div", { class: "indice", hidden: true });
  const dessinerNoeud = (n, chemin) => {
    if (n.c != null) {
      const t = tuile(n.c, indice);
      tuiles.push(t);
      return t.element;
    }
    const split = el("div", { class: "split " + n.s });
    n.e.forEach((enfant, i) => {
      if (i > 0) split.append(diviseur(n, chemin, i - 1, split));
      const e = dessinerNoeud(enfant, [...chemin, i]);
      e.style.flex = `${n.p[i]} 1 0`;
      split.append(e);
    });
    return split;
  };
  racine.append(dessinerNoeud(app.etat.mur, []), indice);
  return {
    maj() {
      for (const t of tuiles) t.maj();
    },
    detruire() {
      for (const t of tuiles) t.detruire();
    },
  };
}

function diviseur(n, chemin, i, split) {
  const d = el("div", { class: "diviseur", title: "Double-clic : égaliser" });
  d.addEventListener("dblclick", () => {
    app.etat.mur = mur.avecParts(app.etat.mur, chemin, mur.egaliserVoisins(n.p, i));
    changer();
    renderVue();
  });
  d.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    d.setPointerCapture(e.pointerId);
    d.classList.add("tire");
    const horizontal = n.s === "h";
    const taille = horizontal ? split.clientWidth : split.clientHeight;
    const depart = horizontal ? e.clientX : e.clientY;
    const enfants = [...split.children].filter((c) => !c.classList.contains("diviseur"));
    let parts = n.p;
    const bouger = (ev) => {
      const delta = ((horizontal ? ev.clientX : ev.clientY) - depart) / Math.max(1, taille);
      parts = mur.redimensionner(n.p, i, delta);
      enfants[i].style.flex = `${parts[i]} 1 0`;
      enfants[i + 1].style.flex = `${parts[i + 1]} 1 0`;
    };
    const fin = () => {
      d.classList.remove("tire");
      d.removeEventListener("pointermove", bouger);
      d.removeEventListener("pointerup", fin);
      app.etat.mur = mur.avecParts(app.etat.mur, chemin, parts);
      changer();
      renderVue();
    };
    d.addEventListener("pointermove", bouger);
    d.addEventListener("pointerup", fin);
  });
  return d;
}

function tuile(id, indice) {
  const mode = modeTuile(id);
  const pointT = { e: el("span") };
  const nom = el("span", { class: "nom" });
  const sous = el("span", { class: "sous" });
  const tete = el("div", { class: "tuile-tete" }, pointT.e, el("div", { class: "infos" }, nom, sous),
    el("button", { title: mode === "chat" ? "Terminal" : "Chat", onclick: (e) => {
      e.stopPropagation();
      app.etat.murModes[id] = mode === "chat" ? "terminal" : "chat";
      changer();
      renderVue();
    } }, icone(mode === "chat" ? "terminal" : "chat")),
    el("button", { title: "Ouvrir en grand (onglet)", onclick: (e) => {
      e.stopPropagation();
      ouvrirAgent(id);
    } }, icone("agrandir")),
    el("button", { title: "Retirer du mur (l'agent continue)", onclick: (e) => {
      e.stopPropagation();
      retirerDuMur(id);
    } }, icone("fermer")));
  glissable(tete, id);
  tete.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    fen.menuAgent(app, id, e.clientX, e.clientY);
  });
  let terminal = null;
  let chat = null;
  let corps;
  if (mode === "terminal") {
    terminal = creerTerminal(id, false);
    corps = terminal.element;
  } else {
    chat = new VueChat(id);
    corps = chat.element;
  }
  const question = carteQuestion(id);
  const saisie = barreSaisie(id, true);
  const element = el("div", { class: "tuile compact" + (app.etat.murFocus === id ? " focus" : ""), dataset: { agent: id } },
    tete, el("div", { class: "zone" }, corps), question.element, saisie.element);
  element.addEventListener("mousedown", () => {
    if (app.etat.murFocus === id) return;
    app.etat.murFocus = id;
    for (const t of document.querySelectorAll(".tuile.focus")) t.classList.remove("focus");
    element.classList.add("focus");
    changer();
    suivre();
  });
  element.addEventListener("dragover", (e) => {
    if (!e.dataTransfer.types.includes(typeGlisse)) return;
    e.preventDefault();
    const r = element.getBoundingClientRect();
    const z = mur.zoneDepot(e.clientX - r.left, e.clientY - r.top, r.width, r.height);
    const parent = element.closest(".mur").getBoundingClientRect();
    const demi = { g: [0, 0, 0.5, 1], d: [0.5, 0, 0.5, 1], h: [0, 0, 1, 0.5], b: [0, 0.5, 1, 0.5], c: [0, 0, 1, 1] }[z];
    Object.assign(indice.style, {
      left: r.left - parent.left + 6 + demi[0] * r.width + "px",
      top: r.top - parent.top + 6 + demi[1] * r.height + "px",
      width: demi[2] * r.width + "px",
      height: demi[3] * r.height + "px",
    });
    indice.hidden = false;
  });
  element.addEventListener("dragleave", (e) => {
    if (!element.contains(e.relatedTarget)) indice.hidden = true;
  });
  element.addEventListener("drop", (e) => {
    const glisse = e.dataTransfer.getData(typeGlisse);
    indice.hidden = true;
    if (!glisse) return;
    e.preventDefault();
    const r = element.getBoundingClientRect();
    const z = mur.zoneDepot(e.clientX - r.left, e.clientY - r.top, r.width, r.height);
    app.etat.mur = mur.deposer(app.etat.mur, id, glisse, z);
    changer();
    toutRedessiner();
  });
  const maj = () => {
    const a = agentDe(id);
    const p = point(a ? a.etat : "arrete");
    pointT.e.replaceWith(p);
    pointT.e = p;
    nom.textContent = app.nom(id);
    sous.textContent = a ? sousTitre(a) : "Agent arrêté";
    question.maj();
    saisie.maj();
  };
  maj();
  return {
    element,
    maj,
    detruire() {
      if (terminal) terminal.liberer();
      if (chat) chat.liberer();
    },
  };
}

// A drop of an agent on the empty wall or the wall's background adds it.
$("vue").addEventListener("dragover", (e) => {
  if (app.vueMur && e.dataTransfer.types.includes(typeGlisse)) e.preventDefault();
});
$("vue").addEventListener("drop", (e) => {
  const id = e.dataTransfer.getData(typeGlisse);
  if (!app.vueMur || !id || e.defaultPrevented) return;
  e.preventDefault();
  ajouterAuMur(id);
});
$("btn-mur").addEventListener("dragover", (e) => e.dataTransfer.types.includes(typeGlisse) && e.preventDefault());
$("btn-mur").addEventListener("drop", (e) => {
  const id = e.dataTransfer.getData(typeGlisse);
  if (id) {
    e.preventDefault();
    ajouterAuMur(id);
  }
});

// ---- Pins ------------------------------------------------------------------------------

export function basculerEpingle(id) {
  const i = app.etat.epingles.findIndex((p) => p.id === id);
  if (i >= 0) {
    app.etat.epingles.splice(i, 1);
  } else {
    const a = agentDe(id);
    if (!a) return;
    app.etat.epingles.push({ id, compte: a.compte, dossier: a.dossier, conversation: a.conversation || "", nom: app.nom(id) });
    toast("Épinglé : il reviendra à chaque lancement, même fermé.");
  }
  changer();
  toutRedessiner();
}
app.basculerEpingle = basculerEpingle;

app.relances = new Set();
// Relaunches a stopped pin, then moves its tab, draft and pin to the new agent.
export async function relancer(id) {
  const pin = app.etat.epingles.find((p) => p.id === id);
  if (!pin) return;
  const avant = new Set(app.agents.map((a) => a.id));
  app.relances.add(pin.compte);
  const r = await app.connexion.local({ commande: "nouveau", action: pin.compte, dossier: pin.dossier, reprise: pin.conversation || "" });
  if (!r.ok) {
    app.relances.delete(pin.compte);
    toast(r.texte);
    return;
  }
  if (r.texte) toast(r.texte);
  const fin = Date.now() + limiteRelance;
  const chercher = () => {
    const nouveau = app.agents.find((a) => !avant.has(a.id) && a.compte === pin.compte);
    if (nouveau) {
      app.relances.delete(pin.compte);
      remplacerAgent(id, nouveau.id);
      return;
    }
    if (Date.now() < fin) setTimeout(chercher, periodeRelance);
    else app.relances.delete(pin.compte);
  };
  chercher();
}
app.relancer = relancer;

function remplacerAgent(ancien, nouveau) {
  const e = app.etat;
  for (const p of e.epingles) if (p.id === ancien) p.id = nouveau;
  let onglet = false;
  for (const o of e.onglets) if (o.id === ancien) (o.id = nouveau), (onglet = true);
  if (!onglet) e.onglets.push({ id: nouveau, mode: e.reglages.modeDefaut });
  if (e.brouillons[ancien]) {
    e.brouillons[nouveau] = e.brouillons[ancien];
    delete e.brouillons[ancien];
  }
  if (mur.contient(e.mur, ancien)) e.mur = JSON.parse(JSON.stringify(e.mur).replaceAll(JSON.stringify(ancien), JSON.stringify(nouveau)));
  e.actif = nouveau;
  app.vueMur = false;
  changer();
  toutRedessiner();
}

// ---- Shortcuts -------------------------------------------------------------------------

function ongletActif() {
  return app.etat.onglets.find((o) => o.id === app.etat.actif) || null;
}

// Page shortcuts; true when the key was one of them.
function raccourci(e) {
  if (e.key === "Escape" && fen.ouverte()) {
    fen.fermer();
    return true;
  }
  if (!e.ctrlKey || e.altKey || e.metaKey) return false;
  const k = e.key.toLowerCase();
  let fait = true;
  if (!e.shiftKey && k === "k") fen.palette(app);
  else if (!e.shiftKey && k === ",") fen.reglages(app);
  else if (k === "tab") {
    const id = ongletVoisin(app.etat.onglets, app.etat.actif, e.shiftKey ? -1 : 1);
    if (id) activer(id);
  } else if (!e.shiftKey && k === "w") {
    if (app.etat.actif) fermerOnglet(app.etat.actif);
  } else if (e.shiftKey && k === "m") basculerMur();
  else if (e.shiftKey && k === "g") rangerEnGrille();
  else if (e.shiftKey && k === "p") {
    if (ongletActif()) basculerEpingle(app.etat.actif);
  } else if (e.shiftKey && k === "r") {
    if (ongletActif()) fen.renommer(app, app.etat.actif);
  } else if (e.shiftKey && k === "a") {
    if (ongletActif()) {
      ajouterAuMur(app.etat.actif);
      toast("Ajouté au mur");
    }
  } else fait = false;
  if (fait) {
    e.preventDefault();
    e.stopPropagation();
  }
  return fait;
}
document.addEventListener("keydown", (e) => {
  if (!e.defaultPrevented) raccourci(e);
});

// ---- Start -----------------------------------------------------------------------------

$("btn-mur").addEventListener("click", basculerMur);
$("btn-reglages").addEventListener("click", () => fen.reglages(app));
$("btn-lancer").addEventListener("click", async () => {
  toast("Lancement des agents…");
  const r = await app.connexion.local({ commande: "lancer-agents" });
  toast(r.texte);
});
window.addEventListener("resize", () => requestAnimationFrame(() => {
  for (const set of app.terminaux.values()) for (const t of set) t.mesurer();
}));

if (!jeton) {
  document.body.replaceChildren(el("div", { class: "sans-jeton" },
    el("img", { src: "icone.png", alt: "" }),
    el("p", null, "Ouvre Tovani Terminal depuis l'icône Tovani près de l'horloge.")));
} else {
  appliquerReglages();
  app.connexion = new Connexion(jeton, {
    surOuverture: ouverture,
    surMessage: message,
    surFermeture: () => {},
  });
  toutRedessiner();
  app.connexion.connecter();
  if (app.etat.reglages.notifications && typeof Notification !== "undefined" && Notification.permission === "default") {
    Notification.requestPermission().catch(() => {});
  }
}
$("btn-mur")?.querySelector(".ico").append(icone("mur"));
$("btn-reglages")?.append(icone("reglages"));
