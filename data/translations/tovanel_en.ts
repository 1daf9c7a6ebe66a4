<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja_JP">
<context>
    <name>TAboutBox</name>
    <message>
        <source>バージョン情報</source>
        <translation>About</translation>
    </message>
    <message>
        <source>  設定後、Tovanel.exeをスタートアップに入れ
てください。 なお、説明をよく読み、勘違い
のないように、設定してください。質問、要望
は、作者まで電子メールでお願いします。</source>
        <translation>  Once it is set up, put Tovanel into the
autostart programs. Read the guide well
and set it up with care. Send questions and
wishes to the author by e-mail.</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>起動するプログラム名：</source>
        <translation>Program to run:</translation>
    </message>
    <message>
        <source>有効な時間帯：</source>
        <translation>Time window:</translation>
    </message>
    <message>
        <source>時</source>
        <translation>h</translation>
    </message>
    <message>
        <source>分から</source>
        <translation>m to</translation>
    </message>
    <message>
        <source>分まで</source>
        <translation>m</translation>
    </message>
    <message>
        <source>監視開始時間：</source>
        <translation>Watch after:</translation>
    </message>
    <message>
        <source>秒後から</source>
        <translation>seconds</translation>
    </message>
    <message>
        <source>監視するポート：</source>
        <translation>Port to watch:</translation>
    </message>
    <message>
        <source>起動する曜日：</source>
        <translation>Run on days:</translation>
    </message>
    <message>
        <source>月</source>
        <translation>Mo</translation>
    </message>
    <message>
        <source>火</source>
        <translation>Tu</translation>
    </message>
    <message>
        <source>水</source>
        <translation>We</translation>
    </message>
    <message>
        <source>木</source>
        <translation>Th</translation>
    </message>
    <message>
        <source>金</source>
        <translation>Fr</translation>
    </message>
    <message>
        <source>土</source>
        <translation>Sa</translation>
    </message>
    <message>
        <source>日</source>
        <translation>Su</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>分</source>
        <translation>m</translation>
    </message>
    <message>
        <source>秒経過</source>
        <translation>s</translation>
    </message>
    <message>
        <source>設定 - Tovanel</source>
        <translation>Settings - Tovanel</translation>
    </message>
    <message>
        <source>※コマンドラインオプションも記入</source>
        <translation>* Add command-line options too</translation>
    </message>
    <message>
        <source>参照</source>
        <translation>...</translation>
    </message>
    <message>
        <source>※この時間帯以外は、何もしません</source>
        <translation>* Outside it, nothing is done</translation>
    </message>
    <message>
        <source>起動から</source>
        <translation>start +</translation>
    </message>
    <message>
        <source>切断後</source>
        <translation>Off at</translation>
    </message>
    <message>
        <source>秒後にOFF</source>
        <translation>s free</translation>
    </message>
    <message>
        <source>※間違いないで選択してください。</source>
        <translation>* Choose the port with care.</translation>
    </message>
    <message>
        <source>※チェックのない曜日は、即終了となります。</source>
        <translation>* An unticked day powers off at once.</translation>
    </message>
    <message>
        <source>密かに行動する</source>
        <translation>Run unseen</translation>
    </message>
    <message>
        <source>設定を保存して終了</source>
        <translation>Save and quit</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>ファイルの選択</source>
        <translation>Choose a File</translation>
    </message>
    <message>
        <source>実行するファイル名を指定してください</source>
        <translation>Choose the file to run</translation>
    </message>
</context>
<context>
    <name>settings::JobChecksButton</name>
    <message>
        <source>ポート</source>
        <translation>port</translation>
    </message>
    <message>
        <source>プログラム</source>
        <translation>program</translation>
    </message>
    <message>
        <source>プロセス</source>
        <translation>process</translation>
    </message>
    <message>
        <source>監視: </source>
        <translation>Watch: </translation>
    </message>
</context>
<context>
    <name>settings::JobChecksDialog</name>
    <message>
        <source>監視する対象 - Tovanel</source>
        <translation>What to Watch - Tovanel</translation>
    </message>
    <message>
        <source>ポートの回線が使用中の間は待つ</source>
        <translation>Wait while the port&apos;s line is in use</translation>
    </message>
    <message>
        <source>起動したプログラムが終わるまで待つ</source>
        <translation>Wait until the launched program ends</translation>
    </message>
    <message>
        <source>プロセス名：</source>
        <translation>Process names:</translation>
    </message>
    <message>
        <source>※カンマで区切って複数指定できます</source>
        <translation>* Several, separated by commas</translation>
    </message>
    <message>
        <source>ネットワーク：</source>
        <translation>Network:</translation>
    </message>
    <message>
        <source>通信量(バイト/秒)：</source>
        <translation>Traffic (bytes/s):</translation>
    </message>
    <message>
        <source>静かな時間(秒)：</source>
        <translation>Quiet time (s):</translation>
    </message>
    <message>
        <source>※どれかが使用中の間は、電源を切りません</source>
        <translation>* No power-off while any of them is busy</translation>
    </message>
    <message>
        <source>保存できない文字が含まれています。</source>
        <translation>It holds characters that cannot be saved.</translation>
    </message>
</context>
<context>
    <name>settings::TForm1</name>
    <message>
        <source>設定 - Tovanel</source>
        <translation>Settings - Tovanel</translation>
    </message>
    <message>
        <source>[ｴﾗｰ]</source>
        <translation>[Err]</translation>
    </message>
    <message>
        <source>起動するプログラム名に、Tovanel.Ini に保存できない文字があります。</source>
        <translation>The program to run holds characters that Tovanel.Ini cannot store.</translation>
    </message>
    <message>
        <source>監視するポート: %1（装置のパス）
Com1～Com4 を選ぶとその名前で、選ばなければこのパスのまま保存します。</source>
        <translation>Port to watch: %1 (the device&apos;s path)
Pick Com1 to Com4 to save that name instead; otherwise this path is saved as it is.</translation>
    </message>
    <message>
        <source>数値ではありません</source>
        <translation>not a number</translation>
    </message>
    <message>
        <source>この欄の範囲 %1～%2 の外です</source>
        <translation>outside this field&apos;s range of %1 to %2</translation>
    </message>
    <message>
        <source>Com1～Com4 のどれでもありません</source>
        <translation>none of Com1 to Com4</translation>
    </message>
    <message>
        <source>Tovanel.Ini の値: %1=%2（%3）
保存すると %1=%4 を書き込みます。</source>
        <translation>Tovanel.Ini holds %1=%2 (%3)
A save writes %1=%4.</translation>
    </message>
    <message>
        <source>%1～%2</source>
        <translation>%1 to %2</translation>
    </message>
    <message>
        <source>監視プログラムの動きは変わりません。</source>
        <translation>The watcher already works with that value: its night stays the same.</translation>
    </message>
    <message>
        <source>今は起動直後から監視します。保存後は起動から %1 秒後から監視します。</source>
        <translation>Now the watcher watches from its start; after the save it watches from %1 s after its start.</translation>
    </message>
    <message>
        <source>今は起動から %1 秒後から監視します。保存後は %2 秒後からです。</source>
        <translation>Now the watcher watches from %1 s after its start; after the save, from %2 s.</translation>
    </message>
    <message>
        <source>今は電源を切りません。保存後は空きが %1 秒続くと電源を切ります。</source>
        <translation>Now the watcher never powers off; after the save it powers off once the job has been free for %1 s.</translation>
    </message>
    <message>
        <source>今は空きが %1 秒続くと電源を切ります。保存後は %2 秒です。</source>
        <translation>Now the watcher powers off once the job has been free for %1 s; after the save, for %2 s.</translation>
    </message>
    <message>
        <source>今の時間帯は %1 です。保存後は %2 になります。</source>
        <translation>Now the daily window is %1; after the save it is %2.</translation>
    </message>
    <message>
        <source>今は %1 を監視します。保存後は %2 を監視します。</source>
        <translation>Now the watcher watches %1; after the save it watches %2.</translation>
    </message>
    <message>
        <source>今は %1 で動きます。保存後は %2 で動きます。</source>
        <translation>Now the watcher works with %1; after the save, with %2.</translation>
    </message>
    <message>
        <source>ポートは監視しません（ジョブの監視で切っています）。</source>
        <translation>The port is not watched (the job&apos;s checks leave it out).</translation>
    </message>
</context>
<context>
    <name>tovanel::SettingsFile</name>
    <message>
        <source>%1 に書き込めません</source>
        <translation>Cannot write to %1</translation>
    </message>
    <message>
        <source>root 以外のユーザーが所有しています</source>
        <translation>owned by a user other than root</translation>
    </message>
    <message>
        <source>グループか他のユーザーが書き込めます</source>
        <translation>writable by its group or by other users</translation>
    </message>
    <message>
        <source>シンボリックリンクがループしています</source>
        <translation>a loop of symbolic links</translation>
    </message>
    <message>
        <source>%1 を使いません: %2 は%3。root で動くときは、root が所有し、ほかのだれも書き込めないファイルとフォルダだけを使います。</source>
        <translation>%1 is not used: %2 is %3. Run as root, the programs use only files and folders that root owns and nobody else can write.</translation>
    </message>
</context>
<context>
    <name>tovanel::ui</name>
    <message>
        <source>アプリケーション エラー</source>
        <translation>Application Error</translation>
    </message>
    <message>
        <source>ja_JP</source>
        <extracomment>The locale of the calendar and the dates in the windows, as a locale name (&quot;en_US&quot;).</extracomment>
        <translation>en_US</translation>
    </message>
</context>
<context>
    <name>watcher::DesktopNotifier</name>
    <message>
        <source>回線が空きました。電源を切ります。</source>
        <translation>The line is free. Powering off now.</translation>
    </message>
    <message>
        <source>回線が空きました。あと %1 秒で電源を切ります。</source>
        <translation>The line is free. Powering off in %1 s.</translation>
    </message>
    <message>
        <source>再起動できませんでした</source>
        <translation>Could not restart</translation>
    </message>
    <message>
        <source>電源を切れませんでした</source>
        <translation>Could not power off</translation>
    </message>
    <message>
        <source>%1。</source>
        <translation>%1.</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>リハーサル: ここで再起動するところです</source>
        <translation>Rehearsal: this is where it would restart</translation>
    </message>
    <message>
        <source>リハーサル: ここで電源を切るところです</source>
        <translation>Rehearsal: this is where it would power off</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>ジョブが終わりました。電源を切ります。</source>
        <translation>The job has finished. Powering off.</translation>
    </message>
    <message>
        <source>ジョブが終わりました。あと %1 秒で電源を切ります。</source>
        <translation>The job has finished. Powering off in %1 s.</translation>
    </message>
</context>
<context>
    <name>watcher::TForm1</name>
    <message>
        <source>[未監視]</source>
        <translation>[wait]</translation>
    </message>
    <message>
        <source>[監視中]</source>
        <translation>[watch]</translation>
    </message>
    <message>
        <source>[接続中]</source>
        <translation>[busy]</translation>
    </message>
    <message>
        <source>[未接続]</source>
        <translation>[free]</translation>
    </message>
    <message>
        <source>実行中</source>
        <translation>running</translation>
    </message>
    <message>
        <source>%1 - 電源切断待ち: %2</source>
        <translation>%1 - power-off waits: %2</translation>
    </message>
    <message>
        <source>%1 - あと %2 秒で電源を切ります</source>
        <translation>%1 - powering off in %2 s</translation>
    </message>
    <message>
        <source>プログラム</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>プロセス</source>
        <translation>Process</translation>
    </message>
    <message>
        <source>ネットワーク</source>
        <translation>Network</translation>
    </message>
    <message>
        <source>ポート</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>使用中</source>
        <translation>busy</translation>
    </message>
    <message>
        <source>空き</source>
        <translation>free</translation>
    </message>
    <message>
        <source>プログラム</source>
        <comment>in the port&apos;s place, for a job that leaves the port out</comment>
        <translation>program</translation>
    </message>
</context>
<context>
    <name>watcher::WatchSequence</name>
    <message>
        <source>ほかのプログラムが止めています</source>
        <translation>another program holds it off</translation>
    </message>
    <message>
        <source>%1 が止めています</source>
        <translation>%1 holds it off</translation>
    </message>
    <message>
        <source>許可されていません</source>
        <translation>not permitted</translation>
    </message>
    <message>
        <source>logind に接続できません</source>
        <translation>logind cannot be reached</translation>
    </message>
    <message>
        <source>logind が応答しません</source>
        <translation>logind does not answer</translation>
    </message>
    <message>
        <source>ほかの電源操作の最中です</source>
        <translation>another power operation is under way</translation>
    </message>
    <message>
        <source>logind が断りました</source>
        <translation>logind refused</translation>
    </message>
</context>
</TS>
