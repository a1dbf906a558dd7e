// The user's settings (QSettings) in a folder of the test's own, under the
// names the application gives itself, so that no test reads or writes the
// settings of the user running it. The earlier names come back afterwards.
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QString>

#include <string>

class UserSettingsIn {
public:
    explicit UserSettingsIn(const std::string& folder)
        : organisation_(QCoreApplication::organizationName()), application_(QCoreApplication::applicationName())
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
        QCoreApplication::setOrganizationName("Brimvale Application");
        QCoreApplication::setApplicationName("hxr820b-gui");
    }
    ~UserSettingsIn()
    {
        QCoreApplication::setOrganizationName(organisation_);
        QCoreApplication::setApplicationName(application_);
    }
    UserSettingsIn(const UserSettingsIn&) = delete;
    UserSettingsIn& operator=(const UserSettingsIn&) = delete;

private:
    QString organisation_;
    QString application_;
};
