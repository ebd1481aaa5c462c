// User notifications: the permission request and immediate delivery. Only called inside an
// application bundle: the notification center raises an exception without a bundle identifier.

#include "cocoa_platform.h"

#import <UserNotifications/UserNotifications.h>

#include "conversions.h"
#import "virelo_app_delegate.h"

namespace virelo::shell::cocoa {

void CocoaPlatform::requestNotificationAuthorization(std::function<void(bool granted)> completion) {
  UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
  // Set before any notification is posted, so the ones posted while the window is in front are
  // shown too.
  center.delegate = appDelegate_;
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
