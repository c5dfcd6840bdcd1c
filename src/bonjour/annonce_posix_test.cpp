// The announcement against a real Avahi daemon that the test starts in its
// own network namespace, on a private D-Bus; a second namespace plays the
// phone and queries the daemon over multicast DNS.
#include "bonjour/bonjour.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <optional>

#include <gmock/gmock.h>

#include "bonjour/essai_test.h"

namespace tovani::bonjour {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

constexpr auto delaiDemarrage = 10s;
constexpr auto delaiReponse = 1s;
// A datagram can be lost, so the question is repeated. With delaiReponse for each try, silence
// costs about 3 s.
constexpr int essaisRequete = 3;
constexpr std::uint16_t portService = 47800;
constexpr const char* nomService = "Bureau de test";
constexpr const char* identifiant = "0b7f3c1e-5a2d-4c8e-9f10-2b3c4d5e6f70";

// A bus for this test only, where anyone may own any name.
constexpr const char* configurationBus = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={BUS}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// IPv4 only, as the phone's question is sent over IPv4. DemarrerAvahi fills in the interface.
constexpr const char* configurationAvahi = R"([server]
host-name=tovani-essai
use-ipv4=yes
use-ipv6=no
allow-interfaces={INTERFACE}
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)";

std::string remplacer(std::string s, std::string_view cle, std::string_view valeur) {
  // Replaces the first occurrence only. If the key is missing, find gives npos and replace throws,
  // so a template that lost its placeholder stops the test.
  s.replace(s.find(cle), cle.size(), valeur);
  return s;
}

// libdbus reads the bus address once per process, so every test uses the
// same socket path, each with its own daemon behind it (or none).
const fs::path& dossierBus() {
  // Static, so that the name is made once and every caller gets the same folder.
  static const fs::path d = fs::temp_directory_path() / ("tovani-bonjour-bus-" + systeme::Hex(4));
  return d;
}
fs::path socketBus() { return dossierBus() / "bus"; }

class EnvironnementBus : public ::testing::Environment {
 public:
  // Runs before the first test, and so before libdbus can read the address.
  void SetUp() override {
    fs::create_directories(dossierBus());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socketBus().string()).c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dossierBus(), ec);
  }
};
// GoogleTest owns and deletes the object. The variable exists only so that the registration runs
// during static initialization, before the tests start.
[[maybe_unused]] ::testing::Environment* const environnement =
    ::testing::AddGlobalTestEnvironment(new EnvironnementBus);

TEST(Publier, SansRepondeurRenvoieLErreur) {
  // No test may leave a socket behind, or this one would no longer cover a missing bus.
  ASSERT_FALSE(fs::exists(socketBus()));
  auto r = Publier(identifiant, nomService, portService);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("avahi : "));
  Annonce jamaisObtenue;
  jamaisObtenue.Retirer();  // nothing to withdraw, nothing to fail
}

// "\032" and "\." as avahi-browse writes them in parseable output.
std::string desechapper(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The three digits are decimal: "\032" is character 32, a space. The loop's own step adds to
    // the 3 below, so all four characters are consumed.
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      r += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 3))));
      i += 3;
    } else if (s[i] == '\\' && i + 1 < s.size()) {
      r += s[++i];
    } else {
      r += s[i];
    }
  }
  return r;
}

struct Vu {
  std::string nom;
  std::string port;
  std::vector<std::string> txt;
};

// Empty fields are kept, so columns stay at fixed positions: "a;;b" gives "a", "" and "b". A text
// that ends in the separator yields a last empty field.
std::vector<std::string> decouper(const std::string& ligne, char sep) {
  std::vector<std::string> champs;
  std::size_t debut = 0;
  for (std::size_t fin; (fin = ligne.find(sep, debut)) != std::string::npos; debut = fin + 1) {
    champs.push_back(ligne.substr(debut, fin - debut));
  }
  champs.push_back(ligne.substr(debut));
  return champs;
}

// Resolved services of avahi-browse -rpt: "=;if;proto;name;type;domain;host;address;port;txt".
std::vector<Vu> lireNavigation(const std::string& sortie) {
  std::vector<Vu> vus;
  for (const std::string& ligne : decouper(sortie, '\n')) {
    const auto champs = decouper(ligne, ';');
    // Only "=" lines carry a resolved address, port and TXT. The count guards the reads up to
    // field 9 and drops the empty last line.
    if (champs.size() < 10 || champs[0] != "=") continue;
    Vu vu{desechapper(champs[3]), champs[8], {}};
    std::string txt = champs[9];
    // Each string stands in its own quotes. With "a=1" "b=2" the first pair is at 0 and 4, and the
    // search resumes at 5 to find the next opening quote at 6.
    for (std::size_t p = 0; (p = txt.find('"', p)) != std::string::npos;) {
      const std::size_t fin = txt.find('"', p + 1);
      vu.txt.push_back(txt.substr(p + 1, fin - p - 1));
      p = fin + 1;
    }
    vus.push_back(vu);
  }
  return vus;
}

// A DNS question for the TXT record of the instance, sent from a port other
// than 5353 so that the responder answers us directly (legacy unicast).
std::vector<std::uint8_t> requeteTXT(const std::string& instance) {
  // The 12-byte header: an arbitrary id, no flags, one question and no records.
  std::vector<std::uint8_t> q = {0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  for (const std::string& etiquette : {instance, std::string("_tovani"), std::string("_tcp"), std::string("local")}) {
    // Each label follows its length. The instance is a single label, spaces included: "Bureau de
    // test" goes out as 14 and its 14 bytes.
    q.push_back(static_cast<std::uint8_t>(etiquette.size()));
    q.insert(q.end(), etiquette.begin(), etiquette.end());
  }
  // The empty root label ends the name; then come type 16 for TXT and class 1 for Internet.
  q.insert(q.end(), {0, 0, 16, 0, 1});
  return q;
}

// Returns the offset just after the name. The question's name takes 15 + 8 + 5 + 6 + 1 = 35 bytes,
// so from offset 12 it ends at 47.
std::size_t sauterNom(const std::vector<std::uint8_t>& m, std::size_t p) {
  while (p < m.size()) {
    if (m[p] == 0) return p + 1;
    // Two high bits set mark a compression pointer, which takes two bytes and ends the name
    // wherever it points.
    if ((m[p] & 0xc0) == 0xc0) return p + 2;
    p += m[p] + 1u;
  }
  return m.size();
}

// The character strings of the first TXT answer, in wire order.
std::vector<std::string> lireTXT(const std::vector<std::uint8_t>& m) {
  if (m.size() < 12) return {};
  const int questions = m[4] << 8 | m[5];
  const int reponses = m[6] << 8 | m[7];
  std::size_t p = 12;
  // The 4 bytes after the name are the question's type and class.
  for (int i = 0; i < questions; ++i) p = sauterNom(m, p) + 4;
  for (int i = 0; i < reponses && p + 10 <= m.size(); ++i) {
    p = sauterNom(m, p);
    const int type = m[p] << 8 | m[p + 1];
    // Ten fixed bytes follow a record's name: type, class, a four-byte lifetime and, at offset 8,
    // the length of the data.
    const std::size_t longueur = m[p + 8] << 8 | m[p + 9];
    p += 10;
    if (type == 16 && p + longueur <= m.size()) {
      std::vector<std::string> txt;
      // Each string follows its length byte: 3 and "a=1" move q on by 4.
      for (std::size_t q = p; q < p + longueur; q += m[q] + 1u) {
        txt.emplace_back(m.begin() + static_cast<long>(q) + 1, m.begin() + static_cast<long>(q) + 1 + m[q]);
      }
      return txt;
    }
    p += longueur;
  }
  return {};
}

std::vector<std::string> interrogerTXT(const char* depuis, const std::string& instance) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return {};
  // The port stays 0, so the system picks a free one when the socket is bound. That is what makes
  // this a legacy question.
  sockaddr_in locale{};
  locale.sin_family = AF_INET;
  ::inet_pton(AF_INET, depuis, &locale.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&locale), sizeof locale);
  ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &locale.sin_addr, sizeof locale.sin_addr);
  // Without a limit recv would wait forever for a lost answer.
  timeval attente{std::chrono::seconds(delaiReponse).count(), 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &attente, sizeof attente);
  sockaddr_in groupe{};
  groupe.sin_family = AF_INET;
  groupe.sin_port = htons(5353);
  ::inet_pton(AF_INET, "224.0.0.251", &groupe.sin_addr);
  const auto q = requeteTXT(instance);
  std::vector<std::string> txt;
  // An answer without a TXT record leaves the list empty and so counts as a failed try.
  for (int essai = 0; essai < essaisRequete && txt.empty(); ++essai) {
    ::sendto(s, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&groupe), sizeof groupe);
    std::vector<std::uint8_t> m(9000);
    const ssize_t n = ::recv(s, m.data(), m.size(), 0);
    if (n > 0) {
      m.resize(static_cast<std::size_t>(n));
      txt = lireTXT(m);
    }
  }
  ::close(s);
  return txt;
}

// Only the bus starts with the fixture. Tests that need Avahi start it themselves, which leaves
// room for the case of a bus without the daemon.
class Repondeur : public essai::Reseau {
 public:
  void SetUp() override {
    essai::Reseau::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* programme : {"dbus-daemon", "avahi-daemon", "avahi-browse", "unshare"}) {
      if (essai::Executer({"sh", "-c", std::string("command -v ") + programme}, racine / "which.log") != 0) {
        GTEST_SKIP() << programme << " is not installed";
      }
    }
    ASSERT_EQ(Ip({"-n", espaceTelephone, "route", "add", "default", "dev", interfaceTelephone}), 0);
    DemarrerBus();
  }

  void TearDown() override {
    essai::Terminer(avahi_);
    essai::Terminer(dbus_);
    std::error_code ec;
    // A socket left over would end the next DemarrerBus wait at once, before its own daemon
    // listens, and would break the test that needs no bus.
    fs::remove(socketBus(), ec);
    essai::Reseau::TearDown();
  }

  void DemarrerBus() {
    const fs::path socket = socketBus();
    std::ofstream(racine / "bus.conf") << remplacer(configurationBus, "{BUS}", socket.string());
    // Without forking, the process started here is the daemon itself, so its id serves to watch
    // and stop it.
    dbus_ = essai::Lancer({"dbus-daemon", "--nofork", "--config-file=" + (racine / "bus.conf").string()},
                          racine / "dbus.log");
    ASSERT_GT(dbus_, 0);
    const auto limite = std::chrono::steady_clock::now() + delaiDemarrage;
    // Also ends when the daemon dies, so a failed start does not cost the whole delay.
    while (!fs::exists(socket) && essai::EnVie(dbus_) && std::chrono::steady_clock::now() < limite) {
      std::this_thread::sleep_for(essai::pasAttente);
    }
    if (!fs::exists(socket)) GTEST_SKIP() << "dbus-daemon cannot run here: " << essai::Lire(racine / "dbus.log");
  }

  // avahi-daemon in the host's namespace, with its own /run so that its PID
  // file meets no other daemon's.
  void DemarrerAvahi() {
    std::ofstream(racine / "avahi.conf") << remplacer(configurationAvahi, "{INTERFACE}", interfaceHote);
    fs::create_directories(racine / "run");
    // The separate mount namespace keeps the bind over /run from the rest of the system. The exec
    // puts the daemon in the shell's place, so stopping that process stops the daemon.
    const std::string commande = "mount --bind '" + (racine / "run").string() + "' /run && exec avahi-daemon -f '" +
                                 (racine / "avahi.conf").string() + "' --no-drop-root --no-chroot --no-rlimits";
    avahi_ = essai::Lancer({"ip", "netns", "exec", espaceHote, "unshare", "--mount", "sh", "-c", commande},
                           racine / "avahi.log");
    ASSERT_GT(avahi_, 0);
    const auto limite = std::chrono::steady_clock::now() + delaiDemarrage;
    while (essai::Lire(racine / "avahi.log").find("Server startup complete") == std::string::npos &&
           essai::EnVie(avahi_) && std::chrono::steady_clock::now() < limite) {
      std::this_thread::sleep_for(essai::pasAttente);
    }
    // Read again after the loop: the line may have arrived just before the process ended or the
    // time ran out.
    const std::string journal = essai::Lire(racine / "avahi.log");
    if (journal.find("Server startup complete") == std::string::npos) {
      // This returns from the helper only; callers must check IsSkipped before they go on.
      GTEST_SKIP() << "avahi-daemon cannot run here: " << journal;
    }
  }

  static bool Attendre(const std::function<bool()>& condition) {
    const auto limite = std::chrono::steady_clock::now() + delaiDemarrage;
    // The condition is tried before the clock is read, so it runs at least once.
    while (!condition()) {
      if (std::chrono::steady_clock::now() > limite) return false;
      std::this_thread::sleep_for(essai::pasAttente);
    }
    return true;
  }

  std::vector<Vu> Naviguer() {
    std::string sortie;
    // The t option makes avahi-browse exit once it has listed what it knows. EXPECT is used
    // because ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(essai::Executer({"avahi-browse", "-rpt", std::string(typeService)}, racine / "navigation.log", &sortie),
              0)
        << sortie;
    return lireNavigation(sortie);
  }

  pid_t dbus_ = -1;
  pid_t avahi_ = -1;
};

TEST_F(Repondeur, BusSansDemonAvahiRenvoieLErreur) {
  auto r = Publier(identifiant, nomService, portService);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("avahi : "));
}

TEST_F(Repondeur, PublieLeServiceEtLeRetire) {
  DemarrerAvahi();
  if (IsSkipped() || HasFatalFailure()) return;
  // Built by the same function that Publier calls, so this test covers how the strings travel, not
  // what they say.
  const std::vector<std::string> attendu =
      Enregistrements(identifiant, nomService, systeme::NomOrdinateur(), IPLocale());

  auto annonce = Publier(identifiant, nomService, portService);
  ASSERT_TRUE(annonce) << annonce.error().message << "\n" << essai::Lire(racine / "avahi.log");

  const auto vus = Naviguer();
  ASSERT_EQ(vus.size(), 1u);
  EXPECT_EQ(vus[0].nom, nomService);
  EXPECT_EQ(vus[0].port, std::to_string(portService));
  // Order is left out here and checked on the wire below.
  EXPECT_THAT(vus[0].txt, UnorderedElementsAreArray(attendu));

  // The order phones read is the one on the wire.
  std::vector<std::string> surLeFil;
  essai::DansEspace(espaceTelephone, [&] { surLeFil = interrogerTXT(adresseTelephone, nomService); });
  EXPECT_THAT(surLeFil, ElementsAreArray(attendu));

  // The daemon's own cache forgets the service once its goodbye has gone
  // round, about a second later.
  annonce->Retirer();
  EXPECT_TRUE(Attendre([&] { return Naviguer().empty(); }));
}

TEST_F(Repondeur, NomDejaPrisRenvoieLaCollision) {
  DemarrerAvahi();
  if (IsSkipped() || HasFatalFailure()) return;
  // Must stay alive to the end of the test: destroying it would withdraw the service and free the
  // name.
  auto premiere = Publier(identifiant, nomService, portService);
  ASSERT_TRUE(premiere) << premiere.error().message;
  // Another identifier and port, so only the name can collide. The port then tells below whose
  // service remains.
  auto seconde = Publier("autre-hote", nomService, portService + 1);
  ASSERT_FALSE(seconde);
  EXPECT_THAT(seconde.error().message, HasSubstr("avahi : "));
  const auto vus = Naviguer();
  ASSERT_EQ(vus.size(), 1u);
  EXPECT_EQ(vus[0].port, std::to_string(portService)) << "the first announcement stands";
}

}  // namespace
}  // namespace tovani::bonjour
