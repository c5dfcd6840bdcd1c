// The page's one WebSocket to the host: messages, requests and their answers.

export const delaiReconnexion = 1500;
export const delaiRequete = 60000;
const reponses = new Set(["ok", "erreur", "local", "liste", "ia.prompt"]);

export class Connexion {
  constructor(jeton, { surOuverture, surMessage, surFermeture }) {
    this.jeton = jeton;
    this.surOuverture = surOuverture;
    this.surMessage = surMessage;
    this.surFermeture = surFermeture;
    this.ws = null;
    this.compteur = 0;
    this.attentes = new Map();
  }

  connecter() {
    const ws = new WebSocket(`ws://${location.host}/terminal/ws`, ["tovani", "j." + this.jeton]);
    this.ws = ws;
    ws.onopen = () => this.surOuverture();
    ws.onmessage = (e) => {
      let m;
      try {
        m = JSON.parse(e.data);
      } catch {
        return;
      }
      if (m == null || typeof m !== "object") return;
      if (m.demande && reponses.has(m.t) && this.attentes.has(m.demande)) {
        const r = this.attentes.get(m.demande);
        this.attentes.delete(m.demande);
        r(m);
        return;
      }
      this.surMessage(m);
    };
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.surFermeture();
      setTimeout(() => this.connecter(), delaiReconnexion);
    };
  }

  get ouverte() {
    return this.ws != null && this.ws.readyState === WebSocket.OPEN;
  }

  envoyer(m) {
    if (!this.ouverte) return false;
    this.ws.send(JSON.stringify(m));
    return true;
  }

  // Resolves to the host's answer, or to an error after 60 s without one.
  requete(m) {
    const demande = "d" + ++this.compteur;
    return new Promise((resoudre) => {
      const minuterie = setTimeout(() => {
        this.attentes.delete(demande);
        resoudre({ t: "erreur", message: "Pas de réponse de l'hôte" });
      }, delaiRequete);
      this.attentes.set(demande, (r) => {
        clearTimeout(minuterie);
        resoudre(r);
      });
      this.envoyer({ ...m, demande });
    });
  }

  // A local command: {ok, texte}.
  async local(requete) {
    const r = await this.requete({ t: "local", requete });
    if (r.t === "local") return { ok: !!r.ok, texte: r.texte ?? "" };
    if (r.t === "erreur") return { ok: false, texte: r.message ?? "" };
    return { ok: true, texte: r.texte ?? "" };
  }
}

// {ok, texte} of any answer.
export function issue(r) {
  if (r.t === "erreur") return { ok: false, texte: r.message || "Erreur" };
  if (r.t === "local") return { ok: !!r.ok, texte: r.texte ?? "" };
  return { ok: true, texte: r.texte ?? "" };
}
