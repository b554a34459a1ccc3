# Precompiled headers. Nearly every file includes Qt, QCoro and the standard library, and they make
# nearly all of its preprocessed text (a test file is some 230,000 lines, of which its own are a
# few hundred): precompiled, they are parsed once per kind of target instead of once per file.
# The lists hold only stable library headers that every file of the kind may see first: no X11,
# ICU or system header, whose macros a file must be free to order around.
set(SONORVELLE_PCH_core
    <algorithm> <chrono> <functional> <memory> <optional> <vector>
    <QByteArray> <QDateTime> <QHash> <QList> <QObject> <QPointer> <QString> <QStringList> <QUrl>
    <QVariant>
    <QCoro/QCoroTask>)
set(SONORVELLE_PCH_views ${SONORVELLE_PCH_core} <QtQml/qqmlregistration.h> <QColor> <QQuickItem>)
set(SONORVELLE_PCH_bench ${SONORVELLE_PCH_views} <QCoreApplication>)
# The Qt printers come first in every test file, so that a failure prints a Qt value the same way
# in all of them (GoogleTest picks a printer per file).
set(SONORVELLE_PCH_tests ${SONORVELLE_PCH_views}
    <gtest/gtest.h> <QCoreApplication> <QDir> <QFile> <QSignalSpy> <QTemporaryDir> <QTest>
    ${CMAKE_SOURCE_DIR}/tests/TestSupport/QtPrinters.h)

# sonorvelle_precompile_headers(TARGET KIND): gives TARGET the headers of KIND (core, views, tests
# or bench). The first target of a kind builds them; the others reuse that build, which holds as
# long as the targets of a kind are compiled with the same options (a mismatch fails the build:
# CMake adds -Winvalid-pch, and SONORVELLE_WERROR makes it an error).
function(sonorvelle_precompile_headers target kind)
    if(NOT DEFINED SONORVELLE_PCH_${kind})
        message(FATAL_ERROR "sonorvelle_precompile_headers: no headers of kind '${kind}'")
    endif()
    get_property(origin GLOBAL PROPERTY SONORVELLE_PCH_ORIGIN_${kind})
    if(origin)
        target_precompile_headers(${target} REUSE_FROM ${origin})
    else()
        target_precompile_headers(${target} PRIVATE ${SONORVELLE_PCH_${kind}})
        set_property(GLOBAL PROPERTY SONORVELLE_PCH_ORIGIN_${kind} ${target})
    endif()
endfunction()
