// The splash: logo, spinner and loading label, centred on the window's background colour until
// the page has loaded.

#include "cocoa_platform.h"

#import <QuartzCore/QuartzCore.h>

#include "conversions.h"

namespace virelo::shell::cocoa {
namespace {

class CocoaSplashLabel final : public SplashLabel {
 public:
  explicit CocoaSplashLabel(NSTextField* field) : field_(field) {}
  std::string text() const override { return toStdString(field_.stringValue); }

 private:
  NSTextField* field_;
};

}  // namespace

class CocoaSplashView final : public SplashView {
 public:
  CocoaSplashView(NSView* view, NSTextField* label) : view_(view), label_(label) {}
  NSView* nativeView() const { return view_; }

  SplashLabel& label() override { return label_; }

  void fadeOut(double seconds, std::function<void()> completion) override {
    NSView* view = view_;
    [NSAnimationContext
        runAnimationGroup:^(NSAnimationContext* context) {
          context.duration = seconds;
          view.animator.alphaValue = 0;
        }
        completionHandler:^{
          completion();
        }];
  }

  void setHidden(bool hidden) override { view_.hidden = hidden; }

  void show() override {
    // A fade that still runs is cut, not overtaken: its animation leaves the splash's own layer
    // (the spinner's, on a layer below, keeps turning), and the alpha is whole again at once,
    // with no implicit animation back. The cut fade's completion still comes.
    [CATransaction begin];
    [CATransaction setDisableActions:YES];
    [view_.layer removeAllAnimations];
    view_.alphaValue = 1;
    [CATransaction commit];
    view_.hidden = NO;
  }

 private:
  NSView* view_;
  CocoaSplashLabel label_;
};

NSView* nativeSplashView(SplashView& splash) {
  // Every splash this platform hands out is a CocoaSplashView.
  return static_cast<CocoaSplashView&>(splash).nativeView();
}

std::unique_ptr<SplashView> CocoaPlatform::buildSplashView(Window& window,
                                                           const SplashDescription& d) {
  NSView* content = static_cast<CocoaWindow&>(window).nativeWindow().contentView;
  if (!content) return nullptr;

  NSView* splash = [[NSView alloc] initWithFrame:toNSRect(d.frame)];
  splash.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
  splash.wantsLayer = YES;
  // The splash only: the window, and the page with it, keep the user's appearance.
  if (d.darkAppearance) splash.appearance = [NSAppearance appearanceNamed:NSAppearanceNameDarkAqua];
  splash.layer.backgroundColor = toNSColor(d.backgroundColor).CGColor;

  NSStackView* stack = [[NSStackView alloc] initWithFrame:NSZeroRect];
  stack.orientation = NSUserInterfaceLayoutOrientationVertical;
  stack.alignment = NSLayoutAttributeCenterX;
  stack.spacing = d.spacing;
  stack.translatesAutoresizingMaskIntoConstraints = NO;

  NSImage* logo = d.logo ? [[NSImage alloc] initWithContentsOfURL:fileURL(*d.logo, false)] : nil;
  if (logo) {
    NSImageView* logoView = [NSImageView imageViewWithImage:logo];
    logoView.imageScaling = NSImageScaleProportionallyDown;
    logoView.translatesAutoresizingMaskIntoConstraints = NO;
    [NSLayoutConstraint activateConstraints:@[
      [logoView.widthAnchor constraintEqualToConstant:d.logoSize.width],
      [logoView.heightAnchor constraintEqualToConstant:d.logoSize.height],
    ]];
    [stack addArrangedSubview:logoView];
  }

  NSProgressIndicator* spinner = [[NSProgressIndicator alloc] initWithFrame:NSZeroRect];
  spinner.style = NSProgressIndicatorStyleSpinning;
  spinner.controlSize = NSControlSizeRegular;
  [spinner startAnimation:nil];
  [stack addArrangedSubview:spinner];

  NSTextField* label = [NSTextField labelWithString:toNSString(d.labelText)];
  label.textColor = toNSColor(d.labelColor);
  label.font = [NSFont systemFontOfSize:d.labelFontSize weight:NSFontWeightMedium];
  [stack addArrangedSubview:label];

  [splash addSubview:stack];
  [NSLayoutConstraint activateConstraints:@[
    [stack.centerXAnchor constraintEqualToAnchor:splash.centerXAnchor],
    [stack.centerYAnchor constraintEqualToAnchor:splash.centerYAnchor],
  ]];

  [content addSubview:splash];
  return std::make_unique<CocoaSplashView>(splash, label);
}

}  // namespace virelo::shell::cocoa
