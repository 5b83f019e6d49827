#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace mb {

class ModelManager;
class ThemeLabel;

// The last line of the models page: how much disk the models take, a Refresh that re-reads
// the model folders, optionally a way to the engine and model list, and a note that models
// are cached locally. It follows the manager's disk-usage text. Main thread only.
class ModelsDiskUsageFooter : public QWidget {
    Q_OBJECT
public:
    // Without onManageModels the footer offers no "Manage models…".
    ModelsDiskUsageFooter(ModelManager& modelManager, std::function<void()> onManageModels = {},
                          QWidget* parent = nullptr);

    static QString usageText(const QString& cachedDiskUsage);
    QString shownUsage() const;
    QAbstractButton* manageButton() const { return manage_; }
    QAbstractButton* refreshButton() const { return refresh_; }

private:
    ModelManager& modelManager_;
    ThemeLabel* usage_;
    QAbstractButton* manage_ = nullptr;
    QAbstractButton* refresh_;
};

}  // namespace mb
