#include "shell_strings.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace virelo::shell {
namespace {

struct Row {
  std::string_view key, open, music, gameFolder, websiteBefore, websiteAfter, exit, hintTitle,
      hintBody, hintBodySystemTray, loading, ready, hostStopped, pageFailed;
};

// The first row is the fallback.
constexpr std::array<Row, 11> kRows{{
    {"en-gb", "Open Virelo", "Music", "Open game folder", "Go to ", "", "Exit",
     "Virelo is still running", "It's in your menu bar. Click the Virelo icon -> Exit to close it.",
     "It's in your system tray. Click the Virelo icon -> Exit to close it.", "Loading",
     "The game is ready to play", "The launcher service stopped unexpectedly.",
     "The launcher page could not be shown."},
    {"es", "Abrir Virelo", "Música", "Abrir carpeta del juego", "Ir a ", "", "Salir",
     "Virelo sigue abierto", "Está en la barra de menú. Haz clic en Virelo -> Salir para cerrarlo.",
     "Está en la bandeja del sistema. Haz clic en Virelo -> Salir para cerrarlo.", "Cargando",
     "El juego está listo para jugar", "El servicio del lanzador se detuvo de forma inesperada.",
     "No se pudo mostrar la página del lanzador."},
    {"de", "Virelo öffnen", "Musik", "Spielordner öffnen", "Zu ", "", "Beenden",
     "Virelo läuft weiter",
     "Es befindet sich in der Menüleiste. Klicke auf Virelo -> Beenden zum Schließen.",
     "Es befindet sich im Infobereich. Klicke auf Virelo -> Beenden zum Schließen.", "Laden",
     "Das Spiel ist spielbereit", "Der Launcher-Dienst wurde unerwartet beendet.",
     "Die Launcher-Seite konnte nicht angezeigt werden."},
    {"fr", "Ouvrir Virelo", "Musique", "Ouvrir le dossier du jeu", "Aller sur ", "", "Quitter",
     "Virelo reste ouvert",
     "Il est dans la barre des menus. Cliquez sur Virelo -> Quitter pour le fermer.",
     "Il est dans la zone de notification. Cliquez sur Virelo -> Quitter pour le fermer.",
     "Chargement", "Le jeu est prêt à être lancé",
     "Le service du lanceur s'est arrêté de façon inattendue.",
     "La page du lanceur n'a pas pu être affichée."},
    {"it", "Apri Virelo", "Musica", "Apri la cartella del gioco", "Vai su ", "", "Esci",
     "Virelo è ancora aperto", "È nella barra dei menu. Clicca su Virelo -> Esci per chiuderlo.",
     "È nell'area di notifica. Clicca su Virelo -> Esci per chiuderlo.", "Caricamento",
     "Il gioco è pronto", "Il servizio del launcher si è interrotto inaspettatamente.",
     "Impossibile mostrare la pagina del launcher."},
    {"pl", "Otwórz Virelo", "Muzyka", "Otwórz folder gry", "Przejdź do ", "", "Zakończ",
     "Virelo nadal działa", "Znajduje się na pasku menu. Kliknij Virelo -> Zakończ, aby zamknąć.",
     "Znajduje się w zasobniku systemowym. Kliknij Virelo -> Zakończ, aby zamknąć.", "Ładowanie",
     "Gra jest gotowa", "Usługa launchera nieoczekiwanie przestała działać.",
     "Nie udało się wyświetlić strony launchera."},
    {"cs", "Otevřít Virelo", "Hudba", "Otevřít složku hry", "Přejít na ", "", "Ukončit",
     "Virelo stále běží", "Je v horní liště. Klikněte na Virelo -> Ukončit pro zavření.",
     "Je v oznamovací oblasti. Klikněte na Virelo -> Ukončit pro zavření.", "Načítá se",
     "Hra je připravena ke hraní", "Služba spouštěče se neočekávaně zastavila.",
     "Stránku spouštěče nelze zobrazit."},
    {"tr", "Virelo'yu aç", "Müzik", "Oyun klasörünü aç", "", "'a git", "Çıkış", "Virelo hâlâ açık",
     "Menü çubuğunda çalışıyor. Kapatmak için Virelo -> Çıkış.",
     "Sistem tepsisinde çalışıyor. Kapatmak için Virelo -> Çıkış.", "Yükleniyor",
     "Oyun oynamaya hazır", "Başlatıcı hizmeti beklenmedik şekilde durdu.",
     "Başlatıcı sayfası gösterilemedi."},
    {"ru", "Открыть Virelo", "Музыка", "Открыть папку игры", "Перейти на ", "", "Выход",
     "Virelo продолжает работать", "Он в строке меню. Нажмите Virelo -> Выход, чтобы закрыть.",
     "Он в области уведомлений. Нажмите Virelo -> Выход, чтобы закрыть.", "Загрузка",
     "Игра готова к запуску", "Служба лаунчера неожиданно остановилась.",
     "Не удалось показать страницу лаунчера."},
    {"th", "เปิด Virelo", "เพลง", "เปิดโฟลเดอร์เกม", "ไปที่ ", "", "ออก", "Virelo ยังทำงานอยู่",
     "อยู่ในแถบเมนูด้านบน คลิก Virelo -> ออก เพื่อปิด", "อยู่ในถาดระบบ คลิก Virelo -> ออก เพื่อปิด", "กำลังโหลด",
     "เกมพร้อมเล่นแล้ว", "บริการของตัวเปิดเกมหยุดทำงานโดยไม่คาดคิด", "ไม่สามารถแสดงหน้าของตัวเปิดเกมได้"},
    {"zh-hk", "開啟 Virelo", "音樂", "開啟遊戲資料夾", "前往 ", "", "結束", "Virelo 仍在執行",
     "它位於選單列中。按一下 Virelo -> 結束即可關閉。",
     "它位於系統匣中。按一下 Virelo -> 結束即可關閉。", "載入中", "遊戲已準備就緒",
     "啟動器服務意外停止。", "無法顯示啟動器頁面。"},
}};

const Row* findRow(std::string_view key) {
  for (const Row& row : kRows)
    if (row.key == key) return &row;
  return nullptr;
}

}  // namespace

ShellStrings ShellStrings::localized(std::optional<std::string_view> language) {
  std::string code(language.value_or("en-GB"));
  // Only ASCII letters change case: every key is ASCII, so other bytes can never match anyway.
  std::transform(code.begin(), code.end(), code.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const Row* row = findRow(code);
  if (!row) row = findRow(std::string_view(code).substr(0, 2));
  if (!row) row = &kRows[0];
  std::string website(row->websiteBefore);
  website += kSiteHostName;
  website += row->websiteAfter;
  return ShellStrings{std::string(row->open),        std::string(row->music),
                      std::string(row->gameFolder),  std::move(website),
                      std::string(row->exit),        std::string(row->hintTitle),
                      std::string(row->hintBody),    std::string(row->hintBodySystemTray),
                      std::string(row->loading),     std::string(row->ready),
                      std::string(row->hostStopped), std::string(row->pageFailed)};
}

}  // namespace virelo::shell
