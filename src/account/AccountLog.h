#pragma once

#include <QLoggingCategory>

// The developer log of the account service ("vovoruri.account"), shared by its sections.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)
