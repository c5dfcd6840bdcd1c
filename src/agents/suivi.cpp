// What each client follows: the text of one terminal, sent when it changed
// for that client, and the new messages of one conversation.
#include <set>

#include "agents/interne.h"
#include "sessions/sessions.h"

namespace tovani::agents::detail {

namespace {

std::pair<int, int> taille(const Etat& e, const std::string& id) {
  for (const auto& s : e.sessions.Sessions()) {
    if (s.Nom == id) return {s.Lignes, s.Colonnes};
  }
  return {sessions::lignesParDefaut, sessions::colonnesParDefaut};
}

}  // namespace

// The lookup reads folders: outside mu.
std::shared_ptr<conversations::Lecteur> lecteurPour(Etat& e, const std::string& session, Instant maintenant) {
  {
    std::lock_guard v(e.mu);
    if (auto it = e.lecteurs.find(session); it != e.lecteurs.end()) return it->second;
    if (auto it = e.absents.find(session); it != e.absents.end() && maintenant - it->second < delaiAbsent) {
      return nullptr;
    }
  }
  const auto chemin = e.journal ? e.journal(session) : fs::path();
  std::lock_guard v(e.mu);
  if (chemin.empty()) {
    e.absents[session] = maintenant;
    return nullptr;
  }
  auto& l = e.lecteurs[session];
  if (!l) {
    l = std::make_shared<conversations::Lecteur>(chemin, messagesLecteur);
    e.Modifie();
  }
  e.absents.erase(session);
  return l;
}

void envoyerEcrans(Etat& e) {
  const auto clients = e.hote.Clients();
  std::set<const Suiveur*> presents;
  for (const auto& client : clients) {
    if (!client) continue;
    presents.insert(client.get());
    const auto id = client->Suivi();
    if (id.empty()) continue;
    const auto changements = e.sessions.Changements(id);
    if (!changements) continue;
    const auto deja = [&](const Envoye& en) { return !en.client.expired() && en.agent == id; };
    {
      // An unchanged screen is not even read again.
      std::lock_guard v(e.mu);
      const auto it = e.envoyes.find(client.get());
      if (it != e.envoyes.end() && deja(it->second) && it->second.changements == *changements) continue;
    }
    std::uint64_t n = 0;
    const auto texte = e.sessions.Ecran(id, &n);
    if (!texte) continue;
    bool meme;
    {
      std::lock_guard v(e.mu);
      auto& en = e.envoyes[client.get()];
      meme = deja(en) && en.texte == *texte;
      en = Envoye{client, id, n, *texte};
    }
    if (meme) continue;
    const auto [lignes, colonnes] = taille(e, id);
    client->Envoyer(MsgTerminal(id, *texte, lignes, colonnes));
  }
  std::lock_guard v(e.mu);
  std::erase_if(e.envoyes, [&](const auto& p) { return !presents.contains(p.first); });
}

namespace {

// True when a to-do list changed.
bool envoyerNouveauxMessages(Etat& e) {
  std::lock_guard chats(e.chats);
  const auto maintenant = e.maintenant();
  // The listed agents' conversations: agent id, session id.
  std::vector<std::pair<std::string, std::string>> suivies;
  {
    std::lock_guard v(e.mu);
    for (const auto& a : e.derniers) {
      if (a.Conversation) suivies.emplace_back(a.ID, *a.Conversation);
    }
  }
  std::map<std::string, std::vector<MessageChat>> nouveaux;
  bool todoChange = false;
  for (const auto& [id, conversation] : suivies) {
    const auto l = lecteurPour(e, conversation, maintenant);
    if (!l) continue;
    auto messages = l->Lire();
    if (!messages.empty()) nouveaux[id] = std::move(messages);
    const auto version = l->VersionTodo();
    {
      std::lock_guard v(e.mu);
      if (auto it = e.versionsTodo.find(conversation); it != e.versionsTodo.end() && it->second == version) {
        continue;  // same list as last time: no need to encode it
      }
      e.versionsTodo[conversation] = version;
      e.Modifie();  // the pass reads the reader's task and list
    }
    const auto todo = l->Todo();
    if (!todo) continue;
    auto texte = json::Encoder(*todo);
    std::lock_guard v(e.mu);
    auto& vu = e.todosVues[conversation];
    if (vu != texte) {
      vu = std::move(texte);
      todoChange = true;
    }
  }
  if (!nouveaux.empty()) {
    for (const auto& client : e.hote.Clients()) {
      if (!client) continue;
      const auto id = client->SuiviConversation();
      if (auto it = nouveaux.find(id); it != nouveaux.end()) client->Envoyer(MsgConversation(id, it->second, false));
    }
  }
  return todoChange;
}

}  // namespace

void suivreConversations(Etat& e) {
  // Later: a refresh pass takes the pass lock, before chats.
  if (envoyerNouveauxMessages(e)) rafraichirPlusTard(e, true);
}

}  // namespace tovani::agents::detail
