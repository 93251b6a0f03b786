import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The error window keeps fixed greys whatever the appearance.
Rectangle {
    objectName: "ExceptionPage"
    width: 400
    height: 600
    color: Qt.rgba(85 / 255, 85 / 255, 85 / 255, 1)

    ColumnLayout {
        objectName: "RootGrid"
        anchors.fill: parent
        anchors.bottomMargin: 30
        spacing: 0

        Label {
            objectName: "ExplanationLabel"
            Layout.fillWidth: true
            Layout.preferredHeight: 94
            Layout.margins: 20
            padding: 0
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            font.family: "DejaVu Sans"
            font.pixelSize: 14
            font.letterSpacing: 0.5
        }

        Item {
            objectName: "DetailsBox"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 20

            Rectangle {
                // the 20-point light frame around the scroll view
                anchors.fill: parent
                color: Qt.rgba(238 / 255, 238 / 255, 238 / 255, 1)
            }
            ScrollView {
                objectName: "DetailsScrollView"
                anchors.fill: parent
                anchors.margins: 20
                clip: true
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                Label {
                    objectName: "DetailsLabel"
                    width: parent.width
                    color: "black"
                    wrapMode: Text.Wrap
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 12
                    font.letterSpacing: 0.5
                }
            }
        }

        Button {
            id: copy
            objectName: "CopyButton"
            Layout.fillWidth: true
            Layout.margins: 20
            Layout.alignment: Qt.AlignTop
            padding: 10
            text: "Copy to clipboard"
            font.family: "DejaVu Sans"
            font.pixelSize: 13
            font.letterSpacing: 0.5
            background: Rectangle {
                color: Qt.rgba(34 / 255, 34 / 255, 34 / 255, 1)
            }
            contentItem: Text {
                text: copy.text
                font: copy.font
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }

        // The fourth row keeps its height while the confirmation is hidden, so showing it moves
        // neither the button nor the details box.
        Item {
            objectName: "ConfirmationRow"
            Layout.fillWidth: true
            Layout.preferredHeight: 60

            Label {
                objectName: "ConfirmationLabel"
                anchors.fill: parent
                visible: false
                padding: 20
                color: "white"
                text: "The error text is on the clipboard."
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                font.family: "DejaVu Sans"
                font.pixelSize: 13
                font.letterSpacing: 0.5
            }
        }
    }
}
