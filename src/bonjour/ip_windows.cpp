// The LAN address: the source address the system picks for a route out.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "bonjour/bonjour.h"

namespace tovani::bonjour {

namespace {
// A documentation address and the discard port: connecting a UDP socket to
// them sends nothing, it only makes the system choose a route.
constexpr const char* adresseSonde = "192.0.2.1";
constexpr std::uint16_t portSonde = 9;
constexpr WORD versionWinsock = MAKEWORD(2, 2);
}  // namespace

std::string IPLocale() {
  // Counted by the system: harmless beside Asio's own start-up.
  WSADATA donnees{};
  if (WSAStartup(versionWinsock, &donnees) != 0) return {};
  std::string resultat;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s != INVALID_SOCKET) {
    sockaddr_in sonde{};
    sonde.sin_family = AF_INET;
    sonde.sin_port = htons(portSonde);
    ::inet_pton(AF_INET, adresseSonde, &sonde.sin_addr);
    sockaddr_in locale{};
    int taille = sizeof locale;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&sonde), sizeof sonde) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&locale), &taille) == 0 && locale.sin_family == AF_INET &&
        (ntohl(locale.sin_addr.s_addr) >> 24) != 127) {
      char texte[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &locale.sin_addr, texte, sizeof texte)) resultat = texte;
    }
    ::closesocket(s);
  }
  WSACleanup();
  return resultat;
}

}  // namespace tovani::bonjour
