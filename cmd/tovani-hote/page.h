// Opening the desktop page "Tovani Terminal", or bringing its window forward.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovani::hote_cmd {

inline constexpr std::string_view titrePage = "Tovani Terminal";

// "http://127.0.0.1:<port>/terminal/#j=<token>", plus "&a=<agent>" when an
// agent (or ":jumeler") is to be shown.
std::string adressePage(int port, std::string_view jeton, std::string_view agent);

// The command that shows the page: the first browser `trouver` finds among
// chromium, google-chrome and microsoft-edge, as an application window with
// a profile of its own; else the desktop's default handler.
std::vector<std::string> commandePage(const std::string& adresse, const std::filesystem::path& profil,
                                      const std::function<std::filesystem::path(std::string_view)>& trouver);

// Starts the page's window without waiting for it.
void ouvrirPage(int port, const std::string& jeton, const std::string& agent);

// Raises a top-level window titled "Tovani Terminal"; false when there is
// none or no display.
bool devant();

// For a second instance: the running host's page forward, or opened from the
// loopback channel's description file; does nothing when that cannot be read.
void ouvrirTerminalExistant(const std::filesystem::path& fichierLocal);

}  // namespace tovani::hote_cmd
