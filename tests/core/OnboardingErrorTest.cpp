/*
 * Checks the title and message an onboarding error shows, and when two errors are equal. Errors
 * come from named factories, some carrying a model name, a reason or a size. The disk space test
 * changes the process-wide default locale and puts it back at its end, since number formatting in
 * the message follows it.
 */
#include "core/OnboardingError.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace mb;

TEST(OnboardingError, TitlesAndMessages) {
    struct Case {
        OnboardingError error;
        const char* title;
        const char* message;
    };
    // The "%2" in the model name is deliberate input: it must come out as written, not be filled
    // with the failure reason as chained arg() calls would do.
    const Case cases[] = {
        {OnboardingError::downloadFailed(QStringLiteral("Whisper Small %2"), QStringLiteral("HTTP 404")),
         "Download Failed", "Failed to download Whisper Small %2: HTTP 404"},
        {OnboardingError::microphoneDenied(), "Microphone Access Denied",
         "Microphone access was denied. Open Settings to change this."},
        {OnboardingError::microphoneRestricted(), "Microphone Restricted",
         "Microphone access is restricted by a system policy."},
        {OnboardingError::accessibilityNotGranted(), "Accessibility Not Granted",
         "Accessibility access is required for hotkey detection and text injection."},
        {OnboardingError::accessibilityStale(), "Accessibility Permission Stale",
         "Murmurbridge's shortcuts are not bound. Bind them again in Settings."},
        {OnboardingError::networkUnavailable(), "No Network Connection",
         "A network connection is required to download models."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.error.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(c.error.message(), QString::fromUtf8(c.message));
    }
}

TEST(OnboardingError, DiskSpaceHasOneFractionDigitInTheUsersLocale) {
    // A default-constructed QLocale takes the current default, which is restored on the last line.
    // The checks between are EXPECT, which do not leave the function, so a failed one still
    // reaches the restore.
    const QLocale saved;
    const auto disk = [](double gb) { return OnboardingError::insufficientDiskSpace(QStringLiteral("Whisper"), gb); };
    EXPECT_EQ(disk(2).title(), QStringLiteral("Insufficient Disk Space"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(disk(1.5).message(), QStringLiteral("Whisper requires 1.5 GB of free disk space."));
    // A whole number keeps its fraction digit: 2 is shown as "2.0".
    EXPECT_EQ(disk(2).message(), QStringLiteral("Whisper requires 2.0 GB of free disk space."));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(disk(1.5).message(), QStringLiteral("Whisper requires 1,5 GB of free disk space."));
    QLocale::setDefault(saved);
}

// The payload counts as well as the case: the same model with another reason, or another size, is
// a different error.
TEST(OnboardingError, EqualWhenCaseAndPayloadsAreEqual) {
    EXPECT_EQ(OnboardingError::downloadFailed(QStringLiteral("A"), QStringLiteral("x")),
              OnboardingError::downloadFailed(QStringLiteral("A"), QStringLiteral("x")));
    EXPECT_NE(OnboardingError::downloadFailed(QStringLiteral("A"), QStringLiteral("x")),
              OnboardingError::downloadFailed(QStringLiteral("A"), QStringLiteral("y")));
    EXPECT_NE(OnboardingError::insufficientDiskSpace(QStringLiteral("A"), 1.5),
              OnboardingError::insufficientDiskSpace(QStringLiteral("A"), 2.0));
    EXPECT_NE(OnboardingError::microphoneDenied(), OnboardingError::microphoneRestricted());
    EXPECT_EQ(OnboardingError::networkUnavailable(), OnboardingError::networkUnavailable());
}
