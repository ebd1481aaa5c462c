// The page view: WebKitWebView with the bootstrap script, the "virelo" message channel and the
// core's navigation decisions.

#include <webkit2/webkit2.h>

#include "app_delegate.h"
#include "gtk_platform.h"
#include "launcher_window.h"
#include "page_menu.h"

namespace virelo::shell::gtk {
namespace {

NavigationAction describe(WebKitNavigationAction* action) {
  NavigationAction result;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && *uri) result.url = uri;
  result.linkActivated =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  return result;
}

NavigationResponse describeResponse(WebKitResponsePolicyDecision* decision) {
  NavigationResponse result;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (uri && *uri) result.url = uri;
  result.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  result.canShowMimeType = webkit_response_policy_decision_is_mime_type_supported(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* disposition =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (disposition) result.contentDisposition = disposition;
  return result;
}

class GtkWebView : public WebView {
 public:
  GtkWebView(GtkPlatform& platform, GtkOverlay* content, const WebViewConfiguration& c,
             GtkWidget* below)
      : platform_(platform), handlerName_(c.messageHandlerName) {
    manager_ = webkit_user_content_manager_new();
    g_signal_connect(manager_, ("script-message-received::" + handlerName_).c_str(),
                     G_CALLBACK(onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(manager_, handlerName_.c_str());
    addUserScript(c.userScript);

    // The user-gesture setting alone leaves WebKitGTK's autoplay policy at "allow without
    // sound", which refuses a page's sound until a click; the policy is fixed at construction.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay",
        c.mediaRequiresUserGesture ? WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND : WEBKIT_AUTOPLAY_ALLOW,
        nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform.webContext(),
                                         "user-content-manager", manager_, "website-policies",
                                         policies, nullptr));
    g_object_unref(policies);
    g_object_ref_sink(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, c.developerExtrasEnabled);
    webkit_settings_set_media_playback_requires_user_gesture(settings, c.mediaRequiresUserGesture);
    if (!c.drawsBackground) {
      const GdkRGBA transparent{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &transparent);
    }

    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    g_signal_connect(view_, "notify::is-web-process-responsive",
                     G_CALLBACK(onResponsivenessChanged), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), nullptr);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(onRunFileChooser), nullptr);

    GtkWidget* widget = GTK_WIDGET(view_);
    gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
    gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
    gtk_widget_set_no_show_all(widget, TRUE);  // hidden until the page has loaded
    gtk_overlay_add_overlay(content, widget);
    if (below) {
      // Overlays stack in index order: take the splash's place and push it one up.
      int index = 0;
      GValue value = G_VALUE_INIT;
      g_value_init(&value, G_TYPE_INT);
      gtk_container_child_get_property(GTK_CONTAINER(content), below, "index", &value);
      index = g_value_get_int(&value);
      g_value_unset(&value);
      gtk_overlay_reorder_overlay(content, widget, index);
    }
  }

  ~GtkWebView() override {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(manager_, this);
    g_object_unref(view_);
    g_object_unref(manager_);
  }

  void load(const std::string& url) override {
    failed_ = false;
    webkit_web_view_load_uri(view_, url.c_str());
  }

  void stopLoading() override { webkit_web_view_stop_loading(view_); }

  void setHidden(bool hidden) override { gtk_widget_set_visible(GTK_WIDGET(view_), !hidden); }

  void evaluateJavaScript(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void setUserScript(const std::string& source) override {
    webkit_user_content_manager_remove_all_scripts(manager_);
    addUserScript(source);
  }

  // GTK gives the focus to no child of a window until asked.
  void focus() override { gtk_widget_grab_focus(GTK_WIDGET(view_)); }
  // A load of another document would stop the page's scripts only once that commits, a round
  // trip through the web process later; ending the process stops them at once. The blank load
  // then starts the next process, ready for the next page.
  void discardPage() override {
    endContentProcess();
    failed_ = false;
    webkit_web_view_load_uri(view_, kWarmUpAddress);
  }

  void endContentProcess() override {
    ++ownTerminations_;
    webkit_web_view_terminate_web_process(view_);
  }

 private:
  void addUserScript(const std::string& source) {
    if (source.empty()) return;  // the warm-up's view: no bootstrap until a host is named
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, script);
    webkit_user_script_unref(script);
  }

  AppDelegate* delegate() const { return platform_.delegate(); }

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    AppDelegate* delegate = self->delegate();
    if (!delegate) return;
    ScriptMessage message{self->handlerName_, std::nullopt};
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value && jsc_value_is_string(value)) {
      // Dropped uncopied when it cannot be within the bound.
      if (!AppDelegate::acceptsPageMessageLength(size_t(utf16Length(value)))) return;
      char* text = jsc_value_to_string(value);
      message.body = text ? text : "";
      g_free(text);
    }
    delegate->didReceiveScriptMessage(message);
  }

  // The engine holds the body as a JavaScript string already; asking it for the length costs
  // nothing, where converting to UTF-8 copies whatever size the page sent.
  static double utf16Length(JSCValue* string) {
    JSCValue* lengthOf = jsc_context_evaluate(jsc_value_get_context(string), "(s) => s.length", -1);
    JSCValue* length = lengthOf && jsc_value_is_function(lengthOf)
                           ? jsc_value_function_call(lengthOf, JSC_TYPE_VALUE, string, G_TYPE_NONE)
                           : nullptr;
    const double result = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    if (length) g_object_unref(length);
    if (lengthOf) g_object_unref(lengthOf);
    return result;
  }

  // As WKWebView without a UI delegate: no panel. An alert returns at once, confirm and prompt
  // get no answer (false, null), and leaving a page is not held up.
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }

  // No upload panel: the request is answered as if the user had cancelled it.
  static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Left to "create", which answers every new-window request in one place.
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    AppDelegate* delegate = self->delegate();
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Left to the engine, a response it cannot show, or an attachment, would be saved.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (delegate &&
          delegate->decidePolicyForNavigationResponse(describeResponse(response)) ==
              NavigationPolicy::Allow)
        webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    const NavigationAction action =
        describe(webkit_navigation_policy_decision_get_navigation_action(navigation));
    if (delegate && delegate->decidePolicyForNavigationAction(action) == NavigationPolicy::Allow)
      webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
  }


  // The engine's menu is a browser's; only its edit items stay, and no menu when none is left.
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<WebKitContextMenuAction> actions;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      items.push_back(entry);
      actions.push_back(webkit_context_menu_item_is_separator(entry)
                            ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                            : webkit_context_menu_item_get_stock_action(entry));
    }
    const std::vector<bool> kept = keptContextMenuItems(actions);
    bool any = false;
    for (size_t i = 0; i < items.size(); ++i) {
      if (kept[i]) any = true;
      else webkit_context_menu_remove(menu, items[i]);
    }
    return any ? FALSE : TRUE;
  }

  static void onResponsivenessChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (AppDelegate* delegate = self->delegate())
      delegate->webContentProcessResponsivenessChanged(
          webkit_web_view_get_is_web_process_responsive(view));
  }

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (AppDelegate* delegate = self->delegate())
      delegate->createWebViewForNavigationAction(describe(action));
    return nullptr;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->failed_ = false;
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(self->view_);
      if (AppDelegate* delegate = self->delegate())
        delegate->webViewDidCommitNavigation(uri ? std::optional<std::string>(uri) : std::nullopt);
    }
    // A failed load also ends in FINISHED; only a page that loaded counts.
    if (event != WEBKIT_LOAD_FINISHED || self->failed_) return;
    if (AppDelegate* delegate = self->delegate()) delegate->webViewDidFinishNavigation();
  }

  // Only the main frame's loads come here. Handled, so that WebKit's own error page never
  // loads: it would commit under the failing address and pass for the host's page.
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                               gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    self->failed_ = true;
    LoadFailure failure;
    if (error) {
      failure.domain = g_quark_to_string(error->domain);
      failure.code = error->code;
    }
    failure.committed = event == WEBKIT_LOAD_COMMITTED;
    if (uri && *uri) failure.url = uri;
    if (AppDelegate* delegate = self->delegate()) delegate->webViewDidFailNavigation(failure);
    return TRUE;
  }

  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    WebProcessEnd end = WebProcessEnd::Unknown;
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED: end = WebProcessEnd::Crashed; break;
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        end = WebProcessEnd::ExceededMemoryLimit;
        break;
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        end = WebProcessEnd::TerminatedByApi;
        // Ours, from endContentProcess: no news.
        if (self->ownTerminations_ > 0) {
          --self->ownTerminations_;
          return;
        }
        break;
    }
    if (AppDelegate* delegate = self->delegate()) delegate->webContentProcessDidTerminate(end);
  }

  GtkPlatform& platform_;
  std::string handlerName_;
  WebKitUserContentManager* manager_;
  WebKitWebView* view_;
  unsigned ownTerminations_ = 0;  // ended at the core's request, not yet reported by the engine
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<WebView> GtkPlatform::createWebView(Window& window,
                                                    const WebViewConfiguration& configuration,
                                                    SplashView* below) {
  auto* launcher = dynamic_cast<LauncherWindow*>(&window);
  if (!launcher) return nullptr;
  return std::make_unique<GtkWebView>(*this, launcher->content(), configuration,
                                      splashWidget(below));
}

}  // namespace virelo::shell::gtk
