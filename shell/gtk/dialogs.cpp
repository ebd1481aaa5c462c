// The start-up alert and the folder picker.

#include "app_delegate.h"
#include "gtk_platform.h"
#include "launcher_window.h"

namespace virelo::shell::gtk {
namespace {

GtkMessageType messageType(AlertStyle style) {
  switch (style) {
    case AlertStyle::Warning: return GTK_MESSAGE_WARNING;
    case AlertStyle::Critical: return GTK_MESSAGE_ERROR;
    default: return GTK_MESSAGE_INFO;
  }
}

struct AlertState {
  std::function<void()> onClose;
};

}  // namespace

void GtkPlatform::showAlert(const AlertDescription& alert, std::function<void()> onClose) {
  applyDefaultIcon();  // an alert may come before the launcher window's first frame
  GtkWindow* parent = window_ && window_->isVisible() ? window_->widget() : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      messageType(alert.style), GTK_BUTTONS_NONE, "%s", alert.messageText.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), alert.messageText.c_str());
  if (!alert.informativeText.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             alert.informativeText.c_str());
  for (size_t i = 0; i < alert.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), int(i));
  if (!alert.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
        auto onClose = std::move(static_cast<AlertState*>(data)->onClose);
        gtk_widget_destroy(GTK_WIDGET(d));  // frees the state
        if (onClose) onClose();
      }),
      new AlertState{std::move(onClose)},
      [](gpointer data, GClosure*) { delete static_cast<AlertState*>(data); }, GConnectFlags(0));
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

namespace {
struct PickerState {
  std::function<void(FolderPickerAnswer)> completion;
};
}  // namespace

void GtkPlatform::beginFolderPicker(Window& window, const FolderPickerDescription& d,
                                    std::function<void(FolderPickerAnswer)> completion) {
  auto* launcher = dynamic_cast<LauncherWindow*>(&window);
  const GtkFileChooserAction action = d.canChooseDirectories && !d.canChooseFiles
                                          ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* picker = gtk_file_chooser_native_new(
      d.title.c_str(), launcher ? launcher->widget() : nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(picker);
  gtk_file_chooser_set_select_multiple(chooser, d.allowsMultipleSelection);
  gtk_file_chooser_set_create_folders(chooser, d.canCreateDirectories);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Left alone, GTK opens on its recent files, where a typed location is ignored and the accept
  // button stays greyed out until something in that list is picked.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(picker), TRUE);
  g_signal_connect_data(
      picker, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        FolderPickerAnswer answer;
        answer.confirmed = response == GTK_RESPONSE_ACCEPT;
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
          answer.path = file;
          g_free(file);
        }
        auto completion = std::move(static_cast<PickerState*>(data)->completion);
        g_object_unref(dialog);  // the reference taken at creation; frees the state
        if (completion) completion(std::move(answer));
      }),
      new PickerState{std::move(completion)},
      [](gpointer data, GClosure*) { delete static_cast<PickerState*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(picker));
}

}  // namespace virelo::shell::gtk
