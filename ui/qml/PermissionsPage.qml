import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    objectName: "PermissionsPage"
    width: 100
    height: 100
    color: "white"

    // The list control: rows stacked at a fixed height, no selection, no separators.
    Flickable {
        objectName: "PanelListView"
        anchors.fill: parent
        anchors.margins: 0
        clip: true
        contentHeight: rows.height
        boundsBehavior: Flickable.StopAtBounds

        Rectangle {
            // the list's own background, under the rows' themed backgrounds
            width: parent.width
            height: Math.max(rows.height, parent.height)
            color: "gray"
        }
        Column {
            id: rows
            objectName: "PanelListRows"
            width: parent.width
        }
    }
}
