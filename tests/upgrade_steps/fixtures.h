// TEST FIXTURES: two tiny station databases as SQL, not real station data.
// They hold only the tables and columns the upgrade steps read, with rows
// chosen to show what each step changes. Before "1.0c" station text is code
// page 852 (0x88 is the Polish l with stroke there); from "1.0c" on UTF-8.
#pragma once

namespace upgradetest {

// Schema "1.0a". Subscribers 3, 7 and 9 share number 5, the highest number
// in use is 12; zone (1, '01') is there twice ('first' stored before
// 'second'); def is stored out of ident order.
inline const char kStation10a[] =
    "CREATE TABLE config(name varchar(40) NOT NULL default '',value varchar(255) NOT NULL default '',"
    "param int NOT NULL default '0',version varchar(10) NOT NULL default '',enabled varchar(5),"
    "kind int,info varchar(255),timeout int,option1 int,option2 int,option3 int);"
    "INSERT INTO config VALUES('version','2006-06-01 12:00:00',0,'1.0a','true',0,'',0,0,0,0);"
    "INSERT INTO config VALUES('other','x',0,'','true',0,'',0,0,0,0);"

    "CREATE TABLE Abonent(abonent_id INTEGER PRIMARY KEY AUTOINCREMENT,number tinyint(4) NOT NULL default '0',"
    "easyObsl Boolean,activateDT datetime NOT NULL default '0000-00-00 00:00:00',active Boolean,"
    "imie varchar(40) NOT NULL default '',adres varchar(60) NOT NULL default '',"
    "tel varchar(30) NOT NULL default '',prior tinyint(3) NOT NULL default '0',info text NOT NULL,"
    "Bypass tinyint(3) NOT NULL default '0',BypassTime tinyint(3) NOT NULL default '0',"
    "instalator varchar(27) NOT NULL default '');"
    "INSERT INTO Abonent VALUES(1,1,0,'2006-01-01 00:00:00',1,'one','','',0,'',0,0,'');"
    "INSERT INTO Abonent VALUES(3,5,0,'2006-01-03 00:00:00',1,'three','','',0,'',0,0,'');"
    "INSERT INTO Abonent VALUES(5,12,0,'2006-01-05 00:00:00',1,'five','','',0,'',0,0,'');"
    "INSERT INTO Abonent VALUES(7,5,1,'2006-01-07 08:09:10',0,'Ko\x88odziej','Polna 7','555-07',2,'info 7',1,"
    "3,'inst 7');"
    "INSERT INTO Abonent VALUES(9,5,0,'2006-01-09 00:00:00',1,'nine','','',0,'',0,0,'');"

    "CREATE TABLE tableZone(ident tinyint(5) NOT NULL default '0',SS char(2) NOT NULL default '00',"
    "desc char (256) NOT NULL default '',stateZone tinyint(5) NOT NULL default '0',"
    "stateZoneDef tinyint(5) NOT NULL default '0',state tinyint(5) NOT NULL default '0',"
    "rt varchar(500) NOT NULL default '');"
    "INSERT INTO tableZone VALUES(1,'01','first',0,0,0,'');"
    "INSERT INTO tableZone VALUES(1,'01','second',1,1,1,'');"
    "INSERT INTO tableZone VALUES(1,'02','other SS',0,0,0,'');"
    "INSERT INTO tableZone VALUES(2,'01','other ident',0,0,0,'');"

    "CREATE TABLE tableTest(ident int,type int,counterDef int,counter int,stateTest varchar(1),state int,"
    "rt varchar(500));"
    "INSERT INTO tableTest VALUES(1,2,0,9,'1',3,'a');"
    "INSERT INTO tableTest VALUES(2,2,1439,9,'1',3,'b');"
    "INSERT INTO tableTest VALUES(3,2,1440,9,'1',3,'c');"
    "INSERT INTO tableTest VALUES(4,1,0,9,'1',3,'d');"

    "CREATE TABLE lanx(card_address tinyint NOT NULL default '0',identLANX varchar(8) NOT NULL default '0',"
    "ident int NOT NULL default '0',record_nr int NOT NULL default '0',test int NOT NULL default '0',"
    "nTest int NOT NULL default '0');"
    "INSERT INTO lanx VALUES(1,'100',1,0,0,0);"

    "CREATE TABLE def(ident tinyint(5),typ tinyint(1),kod char(2),dekod char(2),SS char(2),CCC char(3),"
    "nazwa char(256));"
    "INSERT INTO def VALUES(5,0,'01','02','03','130','W\x88\x61manie');"
    "INSERT INTO def VALUES(2,1,'11','12','13','140','fire');"
    "INSERT INTO def VALUES(9,0,'21','22','23','150','panic');"

    "CREATE TABLE Pracownik(imie varchar(40),adres varchar(60),tel varchar(30),password varchar(10),"
    "status int(5),upr int(5),konfig blob NOT NULL default '');"
    "INSERT INTO Pracownik VALUES('Pawe\x88','','','',0,1,'');"
    "CREATE TABLE tel(gsm_tel_nr varchar(20));"
    "CREATE TABLE sms(gsm_tel_nr varchar(20),text varchar(160));"
    "CREATE TABLE Zdarzenie(id INTEGER PRIMARY KEY AUTOINCREMENT,linia,kiedy,ident,abonent_id,kind,text,obsl,"
    "kiedyobsl,kto,cid,Q,XYZ,SS,CCC,grupa,ccctype,strefa,wejscie,systemTime);"
    "CREATE TABLE Plan(id INTEGER PRIMARY KEY AUTOINCREMENT,name varchar(40));";

// Schema "1.0d". lanx: ident 1 has two modules ('100', '200'), ident 2 one
// ('300'); the access entry of ident 3 has no module. ArchiveEvent id 10 is
// stored three times ('first' first); sms '222' has no phone in tel.
inline const char kStation10d[] =
    "CREATE TABLE config(name varchar(40) NOT NULL default '',value varchar(255) NOT NULL default '',"
    "param int NOT NULL default '0',version varchar(10) NOT NULL default '',enabled varchar(5),"
    "kind int,info varchar(255),timeout int,option1 int,option2 int,option3 int);"
    "INSERT INTO config VALUES('version','2007-01-26 12:00:00',0,'1.0d','true',0,'',0,0,0,0);"

    "CREATE TABLE Abonent(abonent_id INTEGER PRIMARY KEY AUTOINCREMENT,number tinyint(4));"
    "CREATE UNIQUE INDEX abonent_number on Abonent(number);"
    "INSERT INTO Abonent VALUES(1,1);"

    "CREATE TABLE lanx(card_address tinyint NOT NULL default '0',identLANX varchar(8) NOT NULL default '0',"
    "ident int NOT NULL default '0',record_nr int NOT NULL default '0',test int NOT NULL default '0',"
    "nTest int NOT NULL default '0',ip varchar(14) NOT NULL default '000.000.000.000');"
    "INSERT INTO lanx VALUES(1,'100',1,11,0,0,'10.0.0.1');"
    "INSERT INTO lanx VALUES(1,'200',1,12,0,0,'10.0.0.2');"
    "INSERT INTO lanx VALUES(2,'300',2,13,1,2,'10.0.0.3');"

    "CREATE TABLE manipulatorAccess( ident int(5) NOT NULL default '0',name varchar(40) NOT NULL default '');"
    "INSERT INTO manipulatorAccess VALUES(1,'anna');"
    "INSERT INTO manipulatorAccess VALUES(2,'piotr');"
    "INSERT INTO manipulatorAccess VALUES(3,'anna');"

    "CREATE TABLE Pracownik(imie varchar(40),adres varchar(60),tel varchar(30),password varchar(10),"
    "status int(5),upr int(5),konfig blob NOT NULL default '');"
    "INSERT INTO Pracownik VALUES('anna','Lipowa 1','555-1','pa',1,7,'cfgA');"
    "INSERT INTO Pracownik VALUES('piotr','Z\xc5\x82ota 2','555-2','pp',2,3,'cfgP');"
    "INSERT INTO Pracownik VALUES('zofia','','','',0,0,'');"

    "CREATE TABLE tel(gsm_tel_nr varchar(20),name varchar(40));"
    "INSERT INTO tel VALUES('111','office');"
    "CREATE TABLE sms(gsm_tel_nr varchar(20),text varchar(160));"
    "INSERT INTO sms VALUES('111','kept');"
    "INSERT INTO sms VALUES('222','gone 1');"
    "INSERT INTO sms VALUES('222','gone 2');"

    "CREATE TABLE Zdarzenie(id INTEGER PRIMARY KEY AUTOINCREMENT,text varchar(46),"
    "systemTime datetime NOT NULL default '0000-00-00 00:00:00');"
    "INSERT INTO Zdarzenie VALUES(1,'KOVA-2','2010-08-10 14:05:09');"
    "CREATE TABLE ArchiveEvent(id INTEGER,text varchar(46),"
    "systemTime datetime NOT NULL default '0000-00-00 00:00:00');"
    "CREATE INDEX ID_arch on ArchiveEvent (ID);"
    "INSERT INTO ArchiveEvent VALUES(10,'first','2010-01-01 00:00:01');"
    "INSERT INTO ArchiveEvent VALUES(11,'single','2010-01-01 00:00:02');"
    "INSERT INTO ArchiveEvent VALUES(10,'second','2010-01-01 00:00:03');"
    "INSERT INTO ArchiveEvent VALUES(10,'third','2010-01-01 00:00:04');"

    "CREATE TABLE Plan(id INTEGER PRIMARY KEY AUTOINCREMENT,name varchar(40));";

}  // namespace upgradetest
