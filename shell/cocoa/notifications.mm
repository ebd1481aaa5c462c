// User notifications: the permission request and immediate delivery. Only called inside an
// application bundle: the notification center raises an exception without a bundle identifier.

#include "cocoa_platform.h"

#import <UserNotifications/UserNotifications.h>

#include "conversions.h"
#import "virelo_app_delegate.h"

namespace virelo::shell::cocoa {

void CocoaPlatform::receiveNotificationResponses(const NotificationPresentation& inFront) {
  appDelegate_.presentationInFront = (inFront.banner ? UNNotificationPresentationOptionBanner : 0) |
                                     (inFront.list ? UNNotificationPresentationOptionList : 0);
  // The center holds its delegate weakly; this platform keeps it.
  [UNUserNotificationCenter currentNotificationCenter].delegate = appDelegate_;
}

void CocoaPlatform::requestNotificationAuthorization(std::function<void(bool granted)> completion) {
  UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
  [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert | UNAuthorizationOptionSound
                        completionHandler:^(BOOL granted, NSError* error) {
                          completion(granted && error == nil);
                        }];
}

void CocoaPlatform::addNotification(const std::string& identifier, const std::string& title,
                                    const std::string& body) {
  UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
  content.title = toNSString(title);
  content.body = toNSString(body);
  UNNotificationRequest* request =
      [UNNotificationRequest requestWithIdentifier:toNSString(identifier)
                                           content:content
                                           trigger:nil];
  [[UNUserNotificationCenter currentNotificationCenter] addNotificationRequest:request
                                                         withCompletionHandler:nil];
}

}  // namespace virelo::shell::cocoa
