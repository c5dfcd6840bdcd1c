// When the page tells the user, through the system, that an agent needs them.

export const longueurCorps = 240;

const couper = (t) => (t.length > longueurCorps ? t.slice(0, longueurCorps) : t);

// The notification an agent's change calls for, or null: {titre, corps}.
export function notificationPour(avant, apres, nom) {
  if (!avant || !apres || avant.etat === apres.etat) return null;
  const e = apres.etat;
  if (e === "permission") {
    return { titre: nom + " demande une permission", corps: couper((apres.question && apres.question.texte) || apres.tache || "") };
  }
  if (e === "question") return { titre: nom + " te pose une question", corps: couper((apres.question && apres.question.texte) || "") };
  if (avant.etat === "travaille" && (e === "attend" || e === "termine")) {
    return { titre: nom + " a fini", corps: couper(apres.tache || "Il attend la suite.") };
  }
  if (e === "sansJetons") return { titre: nom + " n'a plus de jetons", corps: "" };
  return null;
}

// Only when enabled, the window without focus and permission granted.
export const notifier = (reglages, focus, permission) => !!reglages.notifications && !focus && permission === "granted";
