// An agent's chat: merging what the host sends, and the lines it shows.

export const messagesGardes = 400;

// complet: the list restarts; an id already known is skipped; the last 400 stay.
export function fusionner(anciens, nouveaux, complet) {
  const liste = complet ? [] : [...(anciens || [])];
  const connus = new Set(liste.map((m) => m.id));
  for (const m of nouveaux || []) {
    if (m == null || typeof m !== "object") continue;
    if (m.id != null && connus.has(m.id)) continue;
    if (m.id != null) connus.add(m.id);
    liste.push(m);
  }
  return liste.length > messagesGardes ? liste.slice(liste.length - messagesGardes) : liste;
}

// The lines of the chat: a tool line carries the result that follows it
// (folded), TodoWrite shows its list unfolded.
export function lignesChat(messages) {
  const lignes = [];
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i];
    switch (m.role) {
      case "utilisateur":
      case "assistant":
        lignes.push({ genre: m.role, message: m });
        break;
      case "outil": {
        const suivant = messages[i + 1];
        const resultat = suivant && suivant.role === "resultat" ? suivant : null;
        if (resultat) i++;
        lignes.push({ genre: "outil", message: m, resultat, erreur: !!(resultat && resultat.erreur), deplie: m.outil === "TodoWrite" });
        break;
      }
      case "resultat":
        lignes.push({ genre: "resultat", message: m, erreur: !!m.erreur });
        break;
      default:
        lignes.push({ genre: "systeme", message: m });
    }
  }
  return lignes;
}

// "Bash(ls -la)", or the tool's text when it has no detail.
export function titreOutil(m) {
  const nom = m.outil || "Outil";
  if (m.detail) return `${nom}(${m.detail})`;
  return m.texte ? `${nom} ${m.texte}` : nom;
}

const deux = (n) => String(n).padStart(2, "0");

// "HH:MM" in local time, "" when the date is missing or unreadable.
export function heure(date) {
  if (!date) return "";
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return "";
  return deux(d.getHours()) + ":" + deux(d.getMinutes());
}

// Whether a scrolled view is near enough its bottom to follow new lines.
export const presDuBas = (scrollHeight, scrollTop, clientHeight) => scrollHeight - scrollTop - clientHeight <= 60;
