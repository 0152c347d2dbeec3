#include "game_activity/bundled_catalog.hpp"

namespace quorvalen::game_activity {

std::string_view bundled_catalog_document() {
    // The games every build recognises without a server catalog. Order matters: it fixes the
    // computed revision and which game claims a process first.
    static constexpr std::string_view kDocument = R"json(
{
  "version": 1,
  "games": [
    {
      "id": "counter-strike-2",
      "name": "Counter-Strike 2",
      "executableSuffixes": [
        "\\counter-strike global offensive\\game\\bin\\win64\\cs2.exe"
      ],
      "icon": "/images/game-activity/counter-strike-2-square-icon.webp",
      "logo": "/images/game-activity/counter-strike-2-logo.webp"
    },
    {
      "id": "dota-2",
      "name": "Dota 2",
      "executableSuffixes": [
        "\\dota 2 beta\\game\\bin\\win64\\dota2.exe"
      ],
      "icon": "/images/game-activity/dota-2-square-icon.webp",
      "logo": "/images/game-activity/dota-2-logo.webp"
    },
    {
      "id": "valorant",
      "name": "VALORANT",
      "executableSuffixes": [
        "\\valorant\\live\\shootergame\\binaries\\win64\\valorant-win64-shipping.exe"
      ],
      "icon": "/images/game-activity/valorant-icon.webp",
      "logo": "/images/game-activity/valorant-icon.webp"
    },
    {
      "id": "fortnite",
      "name": "Fortnite",
      "executableSuffixes": [
        "\\fortnite\\fortnitegame\\binaries\\win64\\fortniteclient-win64-shipping.exe"
      ],
      "icon": "/images/game-activity/fortnite-square-icon.webp",
      "logo": null
    },
    {
      "id": "rocket-league",
      "name": "Rocket League",
      "executableSuffixes": [
        "\\rocketleague\\binaries\\win64\\rocketleague.exe"
      ],
      "icon": "/images/game-activity/rocket-league-square-icon.webp",
      "logo": "/images/game-activity/rocket-league-logo.webp"
    },
    {
      "id": "elden-ring",
      "name": "ELDEN RING",
      "executableSuffixes": [
        "\\elden ring\\game\\eldenring.exe"
      ],
      "icon": "/images/game-activity/elden-ring-square-icon.webp",
      "logo": "/images/game-activity/elden-ring-logo.webp"
    },
    {
      "id": "stardew-valley",
      "name": "Stardew Valley",
      "executableSuffixes": [
        "\\stardew valley\\stardew valley.exe"
      ],
      "icon": "/images/game-activity/stardew-valley-square-icon.webp",
      "logo": "/images/game-activity/stardew-valley-logo.webp"
    },
    {
      "id": "world-of-warcraft",
      "name": "World of Warcraft",
      "executableSuffixes": [
        "\\world of warcraft\\_retail_\\wow.exe",
        "\\world of warcraft\\_classic_\\wowclassic.exe",
        "\\world of warcraft\\_classic_era_\\wowclassic.exe"
      ],
      "icon": "/images/game-activity/world-of-warcraft-square-icon.webp",
      "logo": "/images/game-activity/world-of-warcraft-icon.webp"
    },
    {
      "id": "overwatch-2",
      "name": "Overwatch 2",
      "executableSuffixes": [
        "\\overwatch\\_retail_\\overwatch.exe"
      ],
      "icon": "/images/game-activity/overwatch-2-square-icon.webp",
      "logo": "/images/game-activity/overwatch-2-logo.webp"
    },
    {
      "id": "league-of-legends",
      "name": "League of Legends",
      "executableSuffixes": [
        "\\league of legends\\game\\league of legends.exe"
      ],
      "icon": "/images/game-activity/league-of-legends-square-icon.webp",
      "logo": "/images/game-activity/league-of-legends-icon.svg"
    },
    {
      "id": "apex-legends",
      "name": "Apex Legends",
      "executableSuffixes": [
        "\\apex\\r5apex.exe",
        "\\apex legends\\r5apex.exe"
      ],
      "icon": "/images/game-activity/apex-legends-square-icon.webp",
      "logo": "/images/game-activity/apex-legends-logo.webp"
    },
    {
      "id": "pubg",
      "name": "PUBG: BATTLEGROUNDS",
      "executableSuffixes": [
        "\\pubg\\tslgame\\binaries\\win64\\tslgame.exe"
      ],
      "icon": "/images/game-activity/pubg-square-icon.webp",
      "logo": "/images/game-activity/pubg-logo.webp"
    },
    {
      "id": "gta-v",
      "name": "Grand Theft Auto V",
      "executableSuffixes": [
        "\\grand theft auto v\\gta5.exe"
      ],
      "icon": "/images/game-activity/gta-v-square-icon.webp",
      "logo": "/images/game-activity/gta-v-logo.webp"
    },
    {
      "id": "red-dead-redemption-2",
      "name": "Red Dead Redemption 2",
      "executableSuffixes": [
        "\\red dead redemption 2\\rdr2.exe"
      ],
      "icon": "/images/game-activity/red-dead-redemption-2-square-icon.webp",
      "logo": "/images/game-activity/red-dead-redemption-2-logo.webp"
    },
    {
      "id": "cyberpunk-2077",
      "name": "Cyberpunk 2077",
      "executableSuffixes": [
        "\\cyberpunk 2077\\bin\\x64\\cyberpunk2077.exe"
      ],
      "icon": "/images/game-activity/cyberpunk-2077-square-icon.webp",
      "logo": "/images/game-activity/cyberpunk-2077-logo.webp"
    },
    {
      "id": "baldurs-gate-3",
      "name": "Baldur’s Gate 3",
      "executableSuffixes": [
        "\\baldurs gate 3\\bin\\bg3.exe",
        "\\baldurs gate 3\\bin\\bg3_dx11.exe"
      ],
      "icon": "/images/game-activity/baldurs-gate-3-square-icon.webp",
      "logo": "/images/game-activity/baldurs-gate-3-logo.webp"
    },
    {
      "id": "hades",
      "name": "Hades",
      "executableSuffixes": [
        "\\hades\\x64\\hades.exe",
        "\\hades\\x64vk\\hades.exe"
      ],
      "icon": "/images/game-activity/hades-square-icon.webp",
      "logo": "/images/game-activity/hades-logo.webp"
    },
    {
      "id": "hades-2",
      "name": "Hades II",
      "executableSuffixes": [
        "\\hades ii\\ship\\hades2.exe"
      ],
      "icon": "/images/game-activity/hades-2-square-icon.webp",
      "logo": "/images/game-activity/hades-2-logo.webp"
    },
    {
      "id": "terraria",
      "name": "Terraria",
      "executableSuffixes": [
        "\\terraria\\terraria.exe"
      ],
      "icon": "/images/game-activity/terraria-square-icon.webp",
      "logo": "/images/game-activity/terraria-logo.webp"
    },
    {
      "id": "rust",
      "name": "Rust",
      "executableSuffixes": [
        "\\rust\\rustclient.exe"
      ],
      "icon": "/images/game-activity/rust-square-icon.webp",
      "logo": "/images/game-activity/rust-logo.webp"
    },
    {
      "id": "warframe",
      "name": "Warframe",
      "executableSuffixes": [
        "\\warframe\\warframe.x64.exe"
      ],
      "icon": "/images/game-activity/warframe-square-icon.webp",
      "logo": "/images/game-activity/warframe-logo.webp"
    },
    {
      "id": "war-thunder",
      "name": "War Thunder",
      "executableSuffixes": [
        "\\war thunder\\win64\\aces.exe"
      ],
      "icon": "/images/game-activity/war-thunder-square-icon.webp",
      "logo": "/images/game-activity/war-thunder-logo.webp"
    },
    {
      "id": "path-of-exile",
      "name": "Path of Exile",
      "executableSuffixes": [
        "\\path of exile\\pathofexile_x64.exe",
        "\\path of exile\\pathofexile.exe"
      ],
      "icon": "/images/game-activity/path-of-exile-square-icon.webp",
      "logo": "/images/game-activity/path-of-exile-logo.webp"
    },
    {
      "id": "team-fortress-2",
      "name": "Team Fortress 2",
      "executableSuffixes": [
        "\\team fortress 2\\tf_win64.exe"
      ],
      "icon": "/images/game-activity/team-fortress-2-square-icon.webp",
      "logo": "/images/game-activity/team-fortress-2-logo.webp"
    },
    {
      "id": "left-4-dead-2",
      "name": "Left 4 Dead 2",
      "executableSuffixes": [
        "\\left 4 dead 2\\left4dead2.exe"
      ],
      "icon": "/images/game-activity/left-4-dead-2-square-icon.webp",
      "logo": "/images/game-activity/left-4-dead-2-logo.webp"
    },
    {
      "id": "wuthering-waves",
      "name": "Wuthering Waves",
      "executableSuffixes": [
        "\\wuthering waves game\\client\\binaries\\win64\\client-win64-shipping.exe",
        "\\wuthering waves\\client\\binaries\\win64\\client-win64-shipping.exe"
      ],
      "icon": "/images/game-activity/wuthering-waves-icon.webp",
      "logo": "/images/game-activity/wuthering-waves-artwork.webp"
    },
    {
      "id": "dont-starve-together",
      "name": "Don't Starve Together",
      "executableSuffixes": [
        "\\don't starve together\\bin\\dontstarve_steam.exe",
        "\\don't starve together\\bin64\\dontstarve_steam_x64.exe"
      ],
      "icon": "/images/game-activity/dont-starve-together-icon.webp",
      "logo": "/images/game-activity/dont-starve-together-icon.webp"
    },
    {
      "id": "phasmophobia",
      "name": "Phasmophobia",
      "executableSuffixes": [
        "\\phasmophobia\\phasmophobia.exe"
      ],
      "icon": "/images/game-activity/phasmophobia-icon.webp",
      "logo": "/images/game-activity/phasmophobia-icon.webp"
    },
    {
      "id": "neverness-to-everness",
      "name": "NTE: Neverness to Everness",
      "executableSuffixes": [
        "\\neverness to everness\\client\\windowsnoeditor\\ht\\binaries\\win64\\htgame.exe"
      ],
      "icon": "/images/game-activity/neverness-to-everness-icon.webp",
      "logo": "/images/game-activity/neverness-to-everness-icon.webp"
    },
    {
      "id": "albion-online",
      "name": "Albion Online",
      "executableSuffixes": [
        "\\game\\albion-online.exe"
      ],
      "icon": "/images/game-activity/albion-online-square-icon.webp",
      "logo": "/images/game-activity/albion-online-square-icon.webp"
    }
  ]
}
)json";
    return kDocument;
}

}  // namespace quorvalen::game_activity
