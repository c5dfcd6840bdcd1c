// The page's modal windows, the agent menu and the command palette.
import { $, el, vider } from "./dom.js";
import { compteDefaut, langues, policeMin, policeMax, codeEnDeux } from "./etat.js";
import * as mur from "./mur.js";

const dossierParDefaut = "~\\Developer";
const periodeJumelage = 4000;
const delaiFermetureRelie = 1800;

// ---- The window frame ----------------------------------------------------------

let courante = null; // { element, surFermer }

export const ouverte = () => courante != null;

export function fermer() {
  if (!courante) return;
  const c = courante;
  courante = null;
  const voile = $("voile");
  voile.hidden = true;
  vider(voile);
  if (c.surFermer) c.surFermer();
  if (c.focusAvant && c.focusAvant.isConnected) c.focusAvant.focus();
}

// Opens a window; a click outside or Escape closes it.
function fenetre(titre, contenu, { classe = "", surFermer } = {}) {
  fermer();
  fermerMenu();
  const voile = $("voile");
  const f = el("div", { class: "fenetre " + classe, role: "dialog", "aria-label": titre || "" },
    titre && el("h2", null, titre), el("div", { class: "contenu" }, contenu));
  vider(voile).append(f);
  voile.hidden = false;
  courante = { element: f, surFermer, focusAvant: document.activeElement };
  const premier = f.querySelector("input, textarea, select, button.principal");
  if (premier) setTimeout(() => premier.focus(), 0);
  return f;
}

$("voile").addEventListener("mousedown", (e) => {
  if (e.target === $("voile")) fermer();
});

const bouton = (texte, onclick, classe = "") => el("button", { class: "bouton " + classe, onclick }, texte);

// ---- The agent menu --------------------------------------------------------------

let menuOuvert = null;
function fermerMenu() {
  if (menuOuvert) menuOuvert.remove();
  menuOuvert = null;
}
document.addEventListener("mousedown", (e) => {
  if (menuOuvert && !menuOuvert.contains(e.target)) fermerMenu();
});
document.addEventListener("keydown", (e) => {
  if (menuOuvert && e.key === "Escape") fermerMenu();
});

export function menuAgent(app, id, x, y) {
  fermerMenu();
  const a = app.agentDe(id);
  const pin = app.etat.epingles.find((p) => p.id === id);
  const surMur = mur.contient(app.etat.mur, id);
  const groupes = [];
  const entree = (texte, f) => el("button", { onclick: () => (fermerMenu(), f()) }, texte);
  groupes.push([
    entree("Ouvrir dans un onglet", () => app.ouvrirAgent(id)),
    a || pin ? entree(pin ? "Désépingler" : "Épingler (revient au lancement)", () => app.basculerEpingle(id)) : null,
    entree("Renommer…", () => renommer(app, id)),
    surMur ? entree("Retirer du mur", () => app.retirerDuMur(id)) : entree("Ajouter au mur", () => app.ajouterAuMur(id)),
  ]);
  if (a && a.session) {
    groupes.push([
      entree("Continuer sur un autre compte…", () => reprendre(app, id)),
      entree("Interrompre (Échap)", () => app.interrompre(id)),
      entree("Pause", async () => {
        const r = await app.connexion.requete({ t: "agent.pause", agent: id });
        if (r.t === "erreur") app.toast(r.message);
      }),
    ]);
    groupes.push([entree("Arrêter l'agent…", () => arreter(app, id))]);
  } else if (!a && pin) {
    groupes.push([entree("Relancer", () => app.relancer(id))]);
  }
  const m = el("div", { class: "menu", role: "menu" });
  groupes.forEach((g, i) => {
    if (i > 0) m.append(el("hr"));
    m.append(...g.filter(Boolean));
  });
  document.body.append(m);
  const r = m.getBoundingClientRect();
  m.style.left = Math.max(4, Math.min(x, innerWidth - r.width - 4)) + "px";
  m.style.top = Math.max(4, Math.min(y, innerHeight - r.height - 4)) + "px";
  menuOuvert = m;
}

function arreter(app, id) {
  const nom = app.nom(id);
  fenetre("Arrêter l'agent", [
    el("p", null, "Arrêter " + nom + " ? Il enregistre son travail puis sa session se ferme."),
    el("div", { class: "actions" }, bouton("Annuler", fermer), bouton("Arrêter", async () => {
      fermer();
      app.etat.epingles = app.etat.epingles.filter((p) => p.id !== id);
      app.changer();
      app.toutRedessiner();
      const r = await app.connexion.requete({ t: "agent.arreter", agent: id });
      if (r.t === "erreur") app.toast(r.message);
    }, "danger")),
  ]);
}

async function reprendre(app, id) {
  const compte = await choixCompte(app, app.comptes.filter((c) => c !== app.agentDe(id)?.compte));
  if (!compte) return;
  app.toast("Reprise sur " + compte + "…");
  const r = await app.connexion.local({ commande: "reprendre", agent: id, action: compte });
  app.toast(r.ok ? "Conversation reprise sur " + compte + " : " + r.texte : r.texte);
}

// ---- Small windows -----------------------------------------------------------------

export function choixCompte(app, comptes) {
  return new Promise((resoudre) => {
    let choisi = null;
    fenetre("Quel compte ?", el("div", { class: "choix" }, (comptes || app.comptes).map((c) =>
      el("button", { onclick: () => ((choisi = c), fermer()) }, c))), { surFermer: () => resoudre(choisi) });
  });
}

export async function nouvelAgent(app, compte) {
  if (!compte) {
    compte = app.comptes.length === 1 ? app.comptes[0] : await choixCompte(app);
    if (!compte) return;
  }
  const dossier = el("input", { type: "text", value: dossierParDefaut, spellcheck: false });
  const texte = el("textarea", { rows: 3, placeholder: "Facultatif : ce qu'il doit faire en premier" });
  const ouvrir = async () => {
    fermer();
    app.attenteComptes.add(compte);
    const r = await app.connexion.local({ commande: "nouveau", action: compte, dossier: dossier.value.trim(), texte: texte.value.trim() });
    if (!r.ok) app.attenteComptes.delete(compte);
    if (r.texte) app.toast(r.texte);
  };
  const entree = (e) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      ouvrir();
    }
  };
  dossier.addEventListener("keydown", entree);
  texte.addEventListener("keydown", entree);
  fenetre("Nouvel agent " + compte, [
    el("label", null, "Dossier de travail"), dossier,
    el("label", null, "Première consigne"), texte,
    el("div", { class: "actions" }, bouton("Annuler", fermer), bouton("Ouvrir", ouvrir, "principal")),
  ]);
  const r = await app.connexion.local({ commande: "dernier-dossier", action: compte });
  if (r.ok && r.texte && dossier.value === dossierParDefaut) dossier.value = r.texte;
}

export function ajouterAuMurFenetre(app) {
  const absents = app.agents.filter((a) => !mur.contient(app.etat.mur, a.id));
  fenetre("Ajouter au mur", el("div", { class: "choix" },
    absents.map((a) => el("button", { onclick: () => (fermer(), app.ajouterAuMur(a.id)) },
      el("span", { class: "point " + a.etat }), app.nom(a.id), el("span", { class: "d" }, a.compte))),
    el("button", { onclick: () => (fermer(), nouvelAgent(app)) }, "＋ Nouvel agent…")));
}

export function renommer(app, id) {
  const a = app.agentDe(id);
  const champ = el("input", { type: "text", value: app.nom(id) });
  const propre0 = () => !champ.value.trim() || (a && champ.value.trim() === a.nom);
  const valider = () => {
    const nom = champ.value.trim();
    let onglet = app.etat.onglets.find((o) => o.id === id);
    if (!onglet && !propre0()) {
      // The custom title lives on the tab: naming an agent opens its tab.
      onglet = { id, mode: app.etat.reglages.modeDefaut };
      app.etat.onglets.push(onglet);
    }
    const propre = !nom || (a && nom === a.nom);
    if (onglet) {
      if (propre) delete onglet.nom;
      else onglet.nom = nom;
    }
    const pin = app.etat.epingles.find((p) => p.id === id);
    if (pin) pin.nom = propre ? (a ? a.nom : pin.nom) : nom;
    fermer();
    app.changer();
    app.toutRedessiner();
  };
  champ.addEventListener("keydown", (e) => e.key === "Enter" && (e.preventDefault(), valider()));
  fenetre("Renommer l'onglet", [
    el("label", null, "Nom affiché"), champ,
    el("div", { class: "actions" }, bouton("Annuler", fermer), bouton("Renommer", valider, "principal")),
  ]);
  setTimeout(() => champ.select(), 0);
}

// ---- Settings ------------------------------------------------------------------------

const interrupteur = (texte, valeur, changer) =>
  el("label", { class: "interrupteur" }, el("span", null, texte), el("input", { type: "checkbox", checked: valeur, onchange: (e) => changer(e.target.checked) }));

function selecteur(valeur, options, changer) {
  const s = el("select", { onchange: () => changer(s.value) }, options.map(([v, t]) => el("option", { value: v, selected: v === valeur }, t)));
  return s;
}

export function reglages(app, pageInitiale = "general") {
  const r = app.etat.reglages;
  const regler = (cle, v) => {
    r[cle] = v;
    app.appliquerReglages();
  };
  const pages = {
    general: ["Général", () => [
      el("label", null, "Un agent s'ouvre en"),
      selecteur(r.modeDefaut, [["chat", "Chat"], ["terminal", "Terminal"]], (v) => regler("modeDefaut", v)),
    ]],
    saisie: ["Saisie", () => [
      interrupteur("Entrée envoie le message (sinon Ctrl+Entrée)", r.entreeEnvoie, (v) => regler("entreeEnvoie", v)),
      el("label", null, "Langue de la dictée"),
      selecteur(r.langueDictee, langues, (v) => regler("langueDictee", v)),
    ]],
    affichage: ["Affichage", () => {
      const taille = el("input", { type: "range", min: policeMin, max: policeMax, value: r.taillePolice });
      const valeur = el("span", { class: "texte-doux" }, r.taillePolice + " px");
      taille.addEventListener("input", () => {
        valeur.textContent = taille.value + " px";
        regler("taillePolice", Number(taille.value));
      });
      return [
        el("label", null, "Thème"),
        selecteur(r.theme, [["auto", "Comme le système"], ["clair", "Clair"], ["sombre", "Sombre"]], (v) => regler("theme", v)),
        el("label", null, "Taille du texte des terminaux"),
        el("div", { class: "rangee" }, taille, valeur),
      ];
    }],
    notifications: ["Notifications", () => {
      const etat = el("span", { class: "texte-doux" });
      const majEtat = () => {
        const p = typeof Notification === "undefined" ? "denied" : Notification.permission;
        etat.textContent = p === "granted" ? "Autorisées par le navigateur." : p === "denied" ? "Refusées par le navigateur." : "Pas encore autorisées.";
      };
      majEtat();
      return [
        interrupteur("Me prévenir quand un agent a besoin de moi", r.notifications, (v) => regler("notifications", v)),
        el("p", { class: "texte-doux" }, "Seulement quand la fenêtre n'a pas le focus : permission, question, fin de tâche, plus de jetons."),
        el("div", { class: "rangee" }, bouton("Autoriser les notifications", async () => {
          if (typeof Notification !== "undefined") await Notification.requestPermission();
          majEtat();
        }), etat),
      ];
    }],
    comptes: ["Comptes et agents", () => pageComptes(app)],
  };
  const corps = el("div", { class: "page" });
  const nav = el("nav");
  const montrer = (cle) => {
    for (const b of nav.children) b.classList.toggle("actif", b.dataset.page === cle);
    vider(corps).append(el("h3", null, pages[cle][0]), ...[pages[cle][1]()].flat());
  };
  for (const [cle, [titre]] of Object.entries(pages)) nav.append(el("button", { dataset: { page: cle }, onclick: () => montrer(cle) }, titre));
  fenetre("Réglages", el("div", { class: "reglages" }, nav, corps), { classe: "large" });
  montrer(pageInitiale);
}

function pageComptes(app) {
  const liste = el("div");
  const dessiner = (comptes) => {
    vider(liste);
    for (const c of comptes) {
      const n = app.agents.filter((a) => a.compte === c.nom).length;
      const boutons = [bouton("Nouvel agent", () => nouvelAgent(app, c.nom))];
      if (c.nom !== compteDefaut) {
        boutons.push(bouton("Renommer", () => renommerCompte(app, c.nom, recharger)));
        boutons.push(bouton("Retirer", async () => {
          const r = await app.connexion.local({ commande: "compte-retirer", action: c.nom });
          app.toast(r.texte || (r.ok ? "Compte retiré." : "Échec"));
          recharger();
        }));
      }
      liste.append(el("div", { class: "compte", dataset: { compte: c.nom } },
        el("span", { class: "n" }, c.nom), el("span", { class: "c" }, n + (n > 1 ? " agents" : " agent")), boutons));
    }
  };
  const recharger = async () => {
    const r = await app.connexion.local({ commande: "comptes" });
    if (!r.ok) return;
    try {
      const v = JSON.parse(r.texte);
      if (Array.isArray(v)) dessiner(v.filter((c) => c && typeof c.nom === "string"));
    } catch {
      // the previous list stays
    }
    app.chargerComptes();
  };
  dessiner(app.comptes.map((nom) => ({ nom })));
  recharger();
  const champ = el("input", { type: "text", placeholder: "Nom du nouveau compte" });
  const ajouter = async () => {
    const nom = champ.value.trim();
    if (!nom) return;
    const r = await app.connexion.local({ commande: "compte-ajouter", action: nom });
    app.toast(r.texte || (r.ok ? "Compte ajouté." : "Échec"));
    if (r.ok) champ.value = "";
    recharger();
  };
  champ.addEventListener("keydown", (e) => e.key === "Enter" && (e.preventDefault(), ajouter()));
  return [liste, el("div", { class: "rangee" }, champ, bouton("Ajouter", ajouter, "principal"))];
}

function renommerCompte(app, ancien, apres) {
  const champ = el("input", { type: "text", value: ancien });
  const valider = async () => {
    const r = await app.connexion.local({ commande: "compte-renommer", action: ancien, texte: champ.value.trim() });
    app.toast(r.texte || (r.ok ? "Compte renommé." : "Échec"));
    reglages(app, "comptes");
    apres();
  };
  champ.addEventListener("keydown", (e) => e.key === "Enter" && (e.preventDefault(), valider()));
  fenetre("Renommer le compte " + ancien, [champ,
    el("div", { class: "actions" }, bouton("Annuler", () => reglages(app, "comptes")), bouton("Renommer", valider, "principal"))]);
}

// ---- Pairing ---------------------------------------------------------------------------

// The QR code, the code and its expiry, refreshed every 4 s; a new phone
// replaces them with a check mark and closes the window.
function blocJumelage(app, { fermerApres } = {}) {
  const bloc = el("div", { class: "jumelage" }, el("p", { class: "texte-doux" }, "Chargement…"));
  let appareils = null;
  let minuterie = 0;
  let fini = false;
  const rafraichir = async () => {
    const r = await app.connexion.local({ commande: "jumelage" });
    if (fini || !bloc.isConnected && appareils !== null) return;
    let v;
    try {
      v = JSON.parse(r.texte);
    } catch {
      v = null;
    }
    if (r.ok && v && typeof v === "object") {
      const noms = Array.isArray(v.appareils) ? v.appareils : [];
      if (appareils !== null && noms.length > appareils) {
        fini = true;
        vider(bloc).append(el("div", { class: "relie" }, el("div", { class: "coche" }, "✓"), el("div", null, String(noms[noms.length - 1]) + " est relié")));
        if (fermerApres) setTimeout(fermerApres, delaiFermetureRelie);
        return;
      }
      appareils = noms.length;
      vider(bloc).append(el("div", { class: "qr" },
        el("img", { src: "data:image/png;base64," + (v.png || ""), alt: "QR code de jumelage" }),
        el("div", null,
          el("p", null, "Dans l'app Tovani de l'iPhone, scanne ce code ou tape :"),
          el("div", { class: "code" }, codeEnDeux(v.code || "")),
          el("div", { class: "jusqua" }, " jusqu'à " + (v.fin || "")))));
    }
    minuterie = setTimeout(rafraichir, periodeJumelage);
  };
  rafraichir();
  return { element: bloc, arreter: () => ((fini = true), clearTimeout(minuterie)) };
}

export function jumelage(app) {
  const bloc = blocJumelage(app, { fermerApres: () => courante && courante.element.contains(bloc.element) && fermer() });
  fenetre("Relier un iPhone", bloc.element, { surFermer: bloc.arreter });
}

// ---- Welcome ----------------------------------------------------------------------------

export function bienvenue(app) {
  const etapes = ["Bienvenue", "Ton iPhone", "Tes IA", "Préférences"];
  let i = 0;
  let jum = null;
  const corps = el("div");
  const barre = el("div", { class: "etapes" });
  const actions = el("div", { class: "actions" });
  const titre = el("h2");
  const montrer = () => {
    if (jum) jum.arreter();
    jum = null;
    titre.textContent = etapes[i];
    barre.replaceChildren(...etapes.map((_, k) => el("span", { class: k <= i ? "fait" : "" })));
    vider(corps);
    if (i === 0) {
      corps.append(el("p", null, "Tovani fait travailler tes agents Claude Code sur ce PC et te les montre ici et sur ton iPhone."),
        el("p", { class: "texte-doux" }, "Chaque agent a son onglet, en chat ou en terminal. Le mur en montre plusieurs à la fois ; Ctrl+K ouvre la palette de commandes."));
    } else if (i === 1) {
      jum = blocJumelage(app);
      corps.append(el("p", { class: "texte-doux" }, "Relie ton iPhone pour suivre et répondre à tes agents où que tu sois."), jum.element);
    } else if (i === 2) {
      corps.append(el("p", { class: "texte-doux" }, "Recherche des outils…"));
      chargerOutils(app, corps);
    } else {
      const r = app.etat.reglages;
      const regler = (cle, v) => ((r[cle] = v), app.appliquerReglages());
      corps.append(
        el("label", null, "Thème"),
        selecteur(r.theme, [["auto", "Comme le système"], ["clair", "Clair"], ["sombre", "Sombre"]], (v) => regler("theme", v)),
        el("label", null, "Un agent s'ouvre en"),
        selecteur(r.modeDefaut, [["chat", "Chat"], ["terminal", "Terminal"]], (v) => regler("modeDefaut", v)),
        interrupteur("Notifications quand un agent a besoin de moi", r.notifications, (v) => regler("notifications", v)));
    }
    actions.replaceChildren(
      i > 0 ? bouton("Retour", () => (i--, montrer())) : bouton("Plus tard", fermer),
      i < etapes.length - 1 ? bouton("Suivant", () => (i++, montrer()), "principal") : bouton("Terminer", () => {
        app.etat.bienvenueVue = true;
        app.changer();
        fermer();
        app.toast("Tovani est prêt.");
      }, "principal"));
  };
  const f = fenetre("", [barre, corps, actions], { classe: "large bienvenue", surFermer: () => jum && jum.arreter() });
  f.prepend(titre);
  montrer();
}

async function chargerOutils(app, corps) {
  const r = await app.connexion.local({ commande: "bienvenue" });
  let v;
  try {
    v = JSON.parse(r.texte);
  } catch {
    return;
  }
  if (!r.ok || !v || !corps.isConnected) return;
  vider(corps);
  corps.append(el("h3", null, "Outils trouvés"));
  for (const o of Array.isArray(v.outils) ? v.outils : []) {
    corps.append(el("div", { class: "outil" + (o.present ? "" : " absent"), dataset: { outil: o.id } },
      el("span", { class: "etat" }, o.present ? "✓" : "○"),
      el("div", null, el("div", null, o.nom), el("div", { class: "role" }, o.role))));
  }
  corps.append(el("h3", null, "Comptes Claude"));
  for (const c of Array.isArray(v.comptes) ? v.comptes : []) {
    corps.append(el("div", { class: "compte" }, el("span", { class: "n" }, c.nom), el("span", { class: "c" }, c.email || ""),
      !c.email && bouton("Connecter", () => (fermer(), nouvelAgent(app, c.nom)))));
  }
  const champ = el("input", { type: "text", placeholder: "Ajouter un compte Claude" });
  const ajouter = async () => {
    const nom = champ.value.trim();
    if (!nom) return;
    const a = await app.connexion.local({ commande: "compte-ajouter", action: nom });
    app.toast(a.texte);
    app.chargerComptes();
    chargerOutils(app, corps);
  };
  champ.addEventListener("keydown", (e) => e.key === "Enter" && (e.preventDefault(), ajouter()));
  corps.append(el("div", { class: "rangee" }, champ, bouton("Ajouter", ajouter)));
}

// ---- Palette ----------------------------------------------------------------------------

export function palette(app) {
  const entrees = [];
  for (const a of app.agents) entrees.push({ titre: app.nom(a.id), detail: a.compte, faire: () => app.ouvrirAgent(a.id) });
  const ids = new Set(app.agents.map((a) => a.id));
  for (const p of app.etat.epingles) if (!ids.has(p.id)) entrees.push({ titre: (p.nom || p.id) + " (relancer)", detail: p.compte, faire: () => app.relancer(p.id) });
  entrees.push({ titre: "Mur", detail: "Ctrl+Maj+M", faire: () => app.basculerMur() });
  entrees.push({ titre: "Réglages", detail: "Ctrl+,", faire: () => reglages(app) });
  entrees.push({ titre: "Lancer les agents", faire: () => $("btn-lancer").click() });
  entrees.push({ titre: "Relier un iPhone (QR code)", faire: () => jumelage(app) });
  entrees.push({ titre: "Bienvenue", faire: () => bienvenue(app) });
  for (const c of app.comptes) entrees.push({ titre: "Nouvel agent " + c, faire: () => nouvelAgent(app, c) });
  const champ = el("input", { type: "text", placeholder: "Agent ou commande…" });
  const liste = el("div", { class: "choix" });
  let choisie = 0;
  let visibles = entrees;
  const dessiner = () => {
    const f = champ.value.trim().toLowerCase();
    visibles = entrees.filter((e) => e.titre.toLowerCase().includes(f));
    choisie = Math.min(choisie, Math.max(0, visibles.length - 1));
    liste.replaceChildren(...visibles.map((e, i) => el("button", { class: i === choisie ? "sel" : "", onclick: () => executer(e) }, e.titre, e.detail && el("span", { class: "d" }, e.detail))));
    liste.children[choisie]?.scrollIntoView({ block: "nearest" });
  };
  const executer = (e) => {
    fermer();
    e.faire();
  };
  champ.addEventListener("input", () => ((choisie = 0), dessiner()));
  champ.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown") choisie = Math.min(choisie + 1, visibles.length - 1);
    else if (e.key === "ArrowUp") choisie = Math.max(choisie - 1, 0);
    else if (e.key === "Enter") {
      if (visibles[choisie]) executer(visibles[choisie]);
      e.preventDefault();
      return;
    } else return;
    e.preventDefault();
    dessiner();
  });
  const f = fenetre("", [champ, liste], { classe: "palette" });
  f.querySelector(".contenu").style.padding = "0";
  dessiner();
}
