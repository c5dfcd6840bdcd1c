// The page's saved state, its defaults, and the rules that read it.
import { arbreValide } from "./mur.js";

export const compteDefaut = "mivo";
export const reglagesDefaut = Object.freeze({
  theme: "auto",
  entreeEnvoie: true,
  taillePolice: 13,
  notifications: true,
  modeDefaut: "chat",
  langueDictee: "fr-FR",
});
export const policeMin = 10;
export const policeMax = 20;

export function etatDefaut() {
  return {
    onglets: [],
    actif: null,
    epingles: [],
    brouillons: {},
    mur: null,
    murFocus: null,
    murModes: {},
    reglages: { ...reglagesDefaut },
    bienvenueVue: false,
  };
}

const objet = (v) => v != null && typeof v === "object" && !Array.isArray(v);
const texte = (v) => typeof v === "string";

// The saved value laid over the defaults; a key of the wrong shape keeps
// its default rather than breaking the page.
export function fusionnerEtat(valeur) {
  const e = etatDefaut();
  if (!objet(valeur)) return e;
  if (Array.isArray(valeur.onglets)) {
    e.onglets = valeur.onglets
      .filter((o) => objet(o) && texte(o.id))
      .map((o) => ({ id: o.id, mode: o.mode === "terminal" ? "terminal" : "chat", ...(texte(o.nom) && o.nom ? { nom: o.nom } : {}) }));
  }
  if (texte(valeur.actif) || valeur.actif === null) e.actif = valeur.actif;
  if (Array.isArray(valeur.epingles)) e.epingles = valeur.epingles.filter((p) => objet(p) && texte(p.id));
  if (objet(valeur.brouillons)) {
    for (const [id, b] of Object.entries(valeur.brouillons)) {
      if (!objet(b)) continue;
      e.brouillons[id] = {
        texte: texte(b.texte) ? b.texte : "",
        pieces: Array.isArray(b.pieces) ? b.pieces.filter((p) => objet(p) && texte(p.chemin)) : [],
        date: texte(b.date) ? b.date : "",
      };
    }
  }
  if (arbreValide(valeur.mur)) e.mur = valeur.mur ?? null;
  if (texte(valeur.murFocus)) e.murFocus = valeur.murFocus;
  if (objet(valeur.murModes)) {
    for (const [id, m] of Object.entries(valeur.murModes)) if (m === "chat" || m === "terminal") e.murModes[id] = m;
  }
  if (objet(valeur.reglages)) {
    const r = valeur.reglages;
    const s = e.reglages;
    if (["auto", "clair", "sombre"].includes(r.theme)) s.theme = r.theme;
    if (typeof r.entreeEnvoie === "boolean") s.entreeEnvoie = r.entreeEnvoie;
    if (Number.isInteger(r.taillePolice)) s.taillePolice = Math.min(policeMax, Math.max(policeMin, r.taillePolice));
    if (typeof r.notifications === "boolean") s.notifications = r.notifications;
    if (r.modeDefaut === "chat" || r.modeDefaut === "terminal") s.modeDefaut = r.modeDefaut;
    if (langues.some(([code]) => code === r.langueDictee)) s.langueDictee = r.langueDictee;
  }
  e.bienvenueVue = valeur.bienvenueVue === true;
  return e;
}

export const langues = [
  ["fr-FR", "Français"],
  ["en-US", "Anglais"],
  ["ar-SA", "Arabe"],
];

// The tab's custom title, else the pin's, else the agent's name, else its id.
export function nomAffiche(id, etat, agent) {
  const onglet = etat.onglets.find((o) => o.id === id);
  if (onglet && onglet.nom) return onglet.nom;
  const pin = etat.epingles.find((p) => p.id === id);
  if (pin && pin.nom) return pin.nom;
  if (agent && agent.nom) return agent.nom;
  return id;
}

// The text sent for a draft: its attachments' paths after a blank line,
// each quoted when it holds white space.
export function texteAEnvoyer(texteBrut, pieces) {
  const chemins = (pieces || []).map((p) => (/\s/.test(p.chemin) ? `"${p.chemin}"` : p.chemin));
  const t = texteBrut.replace(/\s+$/, "");
  if (!chemins.length) return t;
  return (t ? t + "\n\n" : "") + chemins.join(" ");
}

// A one-line "/…" or "!…" text is typed, so that Claude Code switches mode.
export const estTapee = (t) => /^[/!]/.test(t) && !/[\r\n]/.test(t);

export const labelsEtat = {
  travaille: "Travaille",
  attend: "Disponible",
  permission: "Permission demandée",
  question: "Question",
  pause: "En pause",
  sansJetons: "Plus de jetons",
  termine: "Terminé",
  arrete: "Arrêté",
};
export const labelEtat = (etat) => labelsEtat[etat] || etat || "";

// The class of a percentage gauge: red from 90, amber from 70.
export const niveauJauge = (pct) => (pct >= 90 ? "rouge" : pct >= 70 ? "ambre" : "");

// The side bar's groups: known accounts first, then any other account met,
// then the pinned agents that are not running.
export function groupesListe(agents, comptes, epingles) {
  const noms = [...comptes];
  for (const a of agents) if (!noms.includes(a.compte)) noms.push(a.compte);
  const groupes = noms.map((compte) => {
    const siens = agents.filter((a) => a.compte === compte);
    const avecJetons = siens.find((a) => a.jetons);
    return { compte, agents: siens, jauge: avecJetons ? avecJetons.jetons.utilisePct : null };
  });
  const ids = new Set(agents.map((a) => a.id));
  const arretes = epingles.filter((p) => !ids.has(p.id));
  return { groupes, arretes };
}

// The first line of the pending question, else the task, else the state.
export function sousTitre(a) {
  if (a.question && a.question.texte) return a.question.texte.split("\n")[0];
  if (a.tache) return a.tache;
  return labelEtat(a.etat);
}

// The header badge: five-hour and weekly percentages.
export function badgeLimites(j) {
  if (!j) return null;
  const cinq = j.cinqHeuresPct ?? j.utilisePct;
  const semaine = j.semainePct ?? "-";
  return `${cinq} % · ${semaine} %`;
}

// Tab cycling: the next (sens 1) or previous (−1) tab, wrapping.
export function ongletVoisin(onglets, actif, sens) {
  if (!onglets.length) return null;
  const i = onglets.findIndex((o) => o.id === actif);
  const j = i < 0 ? 0 : (i + sens + onglets.length) % onglets.length;
  return onglets[j].id;
}

// "123456" → "123 456".
export const codeEnDeux = (code) => (code && code.length > 3 ? code.slice(0, 3) + " " + code.slice(3) : code || "");
