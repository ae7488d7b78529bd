pragma Singleton
import QtQuick 2.4

QtObject {
    // The root document's overlay layer, set when it completes.
    property Item globalOverlay: null
}
