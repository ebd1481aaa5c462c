#pragma once
// The Objective-C face of the core's AppDelegate: one object that AppKit, WebKit and the
// notification center call by selector, forwarding each call to the C++ delegate unchanged
// through the core's link, which also answers once the delegate is gone.
// (Not named AppDelegate: Objective-C++ shares one namespace between Objective-C classes and
// global C++ types, and the core's class of that name is the one that decides.)

#import <AppKit/AppKit.h>
#import <UserNotifications/UserNotifications.h>
#import <WebKit/WebKit.h>

#if !__has_feature(objc_arc)
#error "shell/cocoa is written for ARC: compile with -fobjc-arc"
#endif

#include "delegate_link.h"

@interface VireloAppDelegate : NSObject <NSApplicationDelegate,
                                         NSWindowDelegate,
                                         NSMenuDelegate,
                                         WKNavigationDelegate,
                                         WKUIDelegate,
                                         WKScriptMessageHandler,
                                         UNUserNotificationCenterDelegate>

- (instancetype)initWithCore:(virelo::shell::AppDelegateLink)core NS_DESIGNATED_INITIALIZER;
- (instancetype)init NS_UNAVAILABLE;

// How a notification shows while the application is in front. Atomic: the notification center
// may ask on any thread.
@property(atomic) UNNotificationPresentationOptions presentationInFront;

// Actions of the menu-bar menu (target: this object) and of the main menu's quit entry
// (through the responder chain, which ends at the application's delegate).
- (void)handleOpenAction;
- (void)handleMusicAction;
- (void)handleFolderAction;
- (void)handleWebsiteAction;
- (void)handleExitAction;

@end
