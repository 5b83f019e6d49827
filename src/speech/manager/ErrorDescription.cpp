#include "speech/manager/ErrorDescription.h"

#include "platform/async/CancellationToken.h"
#include "runtimes/hub/HubError.h"
#include "runtimes/parakeet/ParakeetToolkit.h"
#include "speech/TranscriptionError.h"

#include <QCoreApplication>

namespace mb {

QString localizedErrorDescription(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const TranscriptionError& e) {
        return e.errorDescription();
    } catch (const HubError& e) {
        return e.userText();
    } catch (const ParakeetToolkitError& e) {
        return e.description();
    } catch (const CancellationError&) {
        return QCoreApplication::translate("ErrorDescription", "The operation was cancelled.");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QCoreApplication::translate("ErrorDescription", "An unknown error occurred.");
}

bool isCancellationError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace mb
